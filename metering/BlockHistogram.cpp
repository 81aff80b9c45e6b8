#include "BlockHistogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace
{
    constexpr double loudnessOffset = -0.691;   // dB: BS.1770's calibration of K-weighted energy

    static_assert (BlockHistogram::binCount
                   == (int) ((BlockHistogram::highestLoudness - BlockHistogram::absoluteGate) / BlockHistogram::binWidth + 0.5));
    static_assert (BlockHistogram::binCount < 65535, "every bin has a Code");

    double energyOfLoudness (double loudness) noexcept
    {
        return std::pow (10.0, (loudness - loudnessOffset) / 10.0);
    }

    double loudnessOfEnergy (double energy) noexcept
    {
        return 10.0 * std::log10 (energy) + loudnessOffset;
    }

    /** The energy each bin stands for, that of its centre: made once, before any audio. */
    const std::array<double, BlockHistogram::binCount> binEnergies = []
    {
        std::array<double, BlockHistogram::binCount> energies {};

        for (std::size_t b = 0; b < energies.size(); ++b)
            energies[b] = energyOfLoudness (BlockHistogram::absoluteGate + ((double) b + 0.5) * BlockHistogram::binWidth);

        return energies;
    }();

    const double absoluteGateEnergy = energyOfLoudness (BlockHistogram::absoluteGate);
}

BlockHistogram::BlockHistogram()
    : counts (new std::uint32_t[binCount]())
{
}

BlockHistogram::Code BlockHistogram::codeOf (double energy) noexcept
{
    if (! (energy >= absoluteGateEnergy))   // also NaN
        return belowGate;

    const auto bin = std::floor ((loudnessOfEnergy (energy) - absoluteGate) / binWidth);
    return (Code) (1 + (bin < (double) binCount ? std::max (0, (int) bin) : binCount - 1));
}

void BlockHistogram::add (Code code) noexcept
{
    if (code == belowGate)
        return;

    ++counts[(std::size_t) code - 1];
    ++blocks;
}

void BlockHistogram::remove (Code code) noexcept
{
    if (code == belowGate)
        return;

    --counts[(std::size_t) code - 1];
    --blocks;
}

void BlockHistogram::clear() noexcept
{
    std::fill (counts.get(), counts.get() + binCount, 0u);
    blocks = 0;
}

// The first bin whose energy reaches the relative gate below the mean energy of all blocks.
int BlockHistogram::relativeGateBin (double relativeGate) const noexcept
{
    double sum = 0.0;

    for (int b = 0; b < binCount; ++b)
        sum += counts[(std::size_t) b] * binEnergies[(std::size_t) b];

    const auto threshold = sum / (double) blocks * std::pow (10.0, relativeGate / 10.0);
    auto first = (int) std::ceil ((loudnessOfEnergy (threshold) - absoluteGate) / binWidth - 0.5);
    first = std::clamp (first, 0, binCount);

    // The bin's centre is formed by pow() and the threshold by log10(): settle a tie either side.
    while (first > 0 && binEnergies[(std::size_t) first - 1] >= threshold)
        --first;

    while (first < binCount && binEnergies[(std::size_t) first] < threshold)
        ++first;

    return first;
}

std::optional<double> BlockHistogram::integratedLoudness() const noexcept
{
    if (blocks == 0)
        return std::nullopt;

    double sum = 0.0;
    std::uint64_t passed = 0;

    for (auto b = relativeGateBin (integratedRelativeGate); b < binCount; ++b)
    {
        sum += counts[(std::size_t) b] * binEnergies[(std::size_t) b];
        passed += counts[(std::size_t) b];
    }

    if (passed == 0)
        return std::nullopt;

    return loudnessOfEnergy (sum / (double) passed);
}

// The energy of the block at this rank (0 = the quietest) among those from firstBin up.
double BlockHistogram::energyAtRank (int firstBin, std::uint64_t rank) const noexcept
{
    std::uint64_t below = 0;

    for (auto b = firstBin; b < binCount; ++b)
    {
        below += counts[(std::size_t) b];

        if (below > rank)
            return binEnergies[(std::size_t) b];
    }

    return binEnergies.back();
}

double BlockHistogram::loudnessRange() const noexcept
{
    if (blocks == 0)
        return 0.0;

    const auto firstBin = relativeGateBin (rangeRelativeGate);
    std::uint64_t passed = 0;

    for (auto b = firstBin; b < binCount; ++b)
        passed += counts[(std::size_t) b];

    if (passed == 0)
        return 0.0;

    // libebur128's ranks of the two percentiles among the blocks that passed, sorted.
    const auto low = (std::uint64_t) ((double) (passed - 1) * rangeLowPercentile + 0.5);
    const auto high = (std::uint64_t) ((double) (passed - 1) * rangeHighPercentile + 0.5);
    return loudnessOfEnergy (energyAtRank (firstBin, high)) - loudnessOfEnergy (energyAtRank (firstBin, low));
}
