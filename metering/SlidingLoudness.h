#pragma once

#include "KWeightingFilter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/** Momentary (400 ms) and short-term (3 s) loudness of one measurement, from the engine's own
    K-weighting, as mean-square energies.

    The audio is cut into libebur128's 100-ms slices from the start of the measurement, and each
    slice into twenty steps. The K-weighted energy of every step is kept, so both windows can be
    summed whenever a step ends: the readings move every 5 ms of audio and always describe windows
    that end on that grid, wherever the blocks the audio arrives in begin and end. Their maxima
    over all steps therefore do not depend on the block size either, and miss the greatest window
    by half a step at most. Sums are formed afresh from the kept energies, never by subtracting,
    so silence after loud audio reads exactly zero.

    prepare() and reset() run while no other call is inside (the engine sees to that); everything
    else runs on the thread that analyses: a device's audio thread or a stream decoder's.
*/
class SlidingLoudness
{
public:
    static constexpr int stepsPerSlice = 20;
    static constexpr int momentarySlices = 4;
    static constexpr int shortTermSlices = 30;

    /** Sizes the measurement for a rate and one weight per channel (0 leaves a channel out). */
    void prepare (int sampleRate, const std::vector<double>& channelWeights);

    /** Forgets all audio and readings. */
    void reset() noexcept;

    /** Measures interleaved frames. [audio thread] */
    void add (const float* samples, std::size_t frames) noexcept;

    /** Mean-square energy of the latest window, and the greatest so far. [audio thread] */
    double getMomentaryEnergy() const noexcept      { return momentaryEnergy; }
    double getShortTermEnergy() const noexcept      { return shortTermEnergy; }
    double getMaxMomentaryEnergy() const noexcept   { return maxMomentaryEnergy; }
    double getMaxShortTermEnergy() const noexcept   { return maxShortTermEnergy; }

    /** Steps and whole slices measured since the start: the readings change only with the steps. [audio thread] */
    std::uint64_t getStepsCompleted() const noexcept    { return stepsCompleted; }
    std::uint64_t getSlicesCompleted() const noexcept   { return slicesCompleted; }

    /** Frames still to come before the current slice completes: the engine feeds the audio in
        pieces that end there, so that it sees every slice's energy. [audio thread] */
    std::uint32_t getFramesToSliceEnd() const noexcept   { return framesPerSlice - framesInSlice; }

    /** K-weighted mean-square energy of the latest completed slice (0.0 before the first),
        read when getSlicesCompleted() moves. [audio thread] */
    double getLastSliceEnergy() const noexcept   { return lastSliceEnergy; }

private:
    static constexpr int ringSlices = 32;   // more than the short-term window, so the oldest slice is still there
    static_assert (ringSlices > shortTermSlices);

    double weightedSumOfSquares (const float* samples, std::size_t frames) noexcept;
    void completeStep() noexcept;
    double windowEnergy (int slices) const noexcept;
    std::size_t ringSlot (std::uint64_t slicesBack) const noexcept;

    unsigned int numChannels = 0;
    std::uint32_t framesPerSlice = 0;
    std::array<std::uint32_t, stepsPerSlice + 1> stepEnds {};   // frame offsets in a slice
    std::vector<double> weights;
    std::vector<KWeightingFilter> filters;           // [audio thread]
    std::vector<double> stepEnergies;                // ringSlices x stepsPerSlice [audio thread]
    std::vector<double> sliceEnergies;               // ringSlices [audio thread]

    // [audio thread]
    std::uint64_t slicesCompleted = 0, stepsCompleted = 0;
    int stepInSlice = 0;
    std::uint32_t framesInSlice = 0;
    double stepEnergy = 0.0, sliceHeadEnergy = 0.0, lastSliceEnergy = 0.0;
    double momentaryEnergy = 0.0, shortTermEnergy = 0.0, maxMomentaryEnergy = 0.0, maxShortTermEnergy = 0.0;
};
