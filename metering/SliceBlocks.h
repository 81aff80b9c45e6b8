#pragma once

#include <array>
#include <cstdint>
#include <optional>

/** Forms libebur128's blocks from consecutive 100-ms slice energies: a 400-ms gating block
    (the mean of the last four slices) after every slice from the fourth on, as its 75 %
    overlap has them, and a 3-s short-term block (the mean of the last thirty) after every
    slice from the thirtieth on, of which the loudness range takes one every rangeStepSlices
    (libebur128's step of 1 s, the first after 3 s).

    Kept apart from SlidingLoudness, which starts again with every measurement: what forms
    blocks here starts only when its owner says (a programme's start), so blocks run across
    a reset. [audio thread, or while none is inside the engine] */
class SliceBlocks
{
public:
    static constexpr int gatingSlices = 4;
    static constexpr int shortTermSlices = 30;
    static constexpr int rangeStepSlices = 10;

    /** Takes the next slice's K-weighted mean-square energy. */
    void add (double sliceEnergy) noexcept;

    /** Forgets every slice. */
    void clear() noexcept;

    /** The gating block ending with the latest slice, empty before four slices. */
    std::optional<double> gatingBlock() const noexcept;

    /** The short-term block ending with the latest slice, empty before thirty slices. */
    std::optional<double> shortTermBlock() const noexcept;

    /** True when the latest slice ends a block of the loudness range. */
    bool endsRangeBlock() const noexcept;

    std::uint64_t slicesAdded() const noexcept   { return slices; }

private:
    double meanOfLast (int count) const noexcept;

    std::array<double, shortTermSlices> ring {};
    std::uint64_t slices = 0;
};
