/*
 * Keeps the last thirty slice energies in a ring indexed by the total slice count modulo thirty.
 * Each block's mean is computed from the ring on demand, and that count decides whether a block
 * exists yet.
 */
#include "SliceBlocks.h"

void SliceBlocks::add (double sliceEnergy) noexcept
{
    ring[slices % shortTermSlices] = sliceEnergy;
    ++slices;
}

void SliceBlocks::clear() noexcept
{
    ring.fill (0.0);
    slices = 0;
}

double SliceBlocks::meanOfLast (int count) const noexcept
{
    double sum = 0.0;

    // Here slices has already been raised by add(), so back 1 is the newest slice. For example, at
    // slices 31, back 1 reads slot 0, the slot just written.
    for (int back = 1; back <= count; ++back)
        sum += ring[(slices - (std::uint64_t) back) % shortTermSlices];

    return sum / count;
}

std::optional<double> SliceBlocks::gatingBlock() const noexcept
{
    if (slices < gatingSlices)
        return std::nullopt;

    return meanOfLast (gatingSlices);
}

std::optional<double> SliceBlocks::shortTermBlock() const noexcept
{
    if (slices < shortTermSlices)
        return std::nullopt;

    return meanOfLast (shortTermSlices);
}

bool SliceBlocks::endsRangeBlock() const noexcept
{
    // For example, this is true at slices 30, 40 and 50.
    return slices >= shortTermSlices && (slices - shortTermSlices) % rangeStepSlices == 0;
}
