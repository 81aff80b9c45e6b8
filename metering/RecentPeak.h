#pragma once

#include <array>
#include <cstdint>
#include <optional>

/** The highest true peak over the last second of audio measured, for an alarm that must see a
    peak however its ticks fall and must also see the peaks stop: LoudnessReadings::truePeak
    keeps the highest since the measurement began, and the loudness log takes its own peaks.

    The second is counted in frames of audio, not wall-clock time, in bucketCount buckets of a
    tenth of it; a piece of audio lays its peak into the bucket where it ends. Plain values,
    no allocation. [audio thread, or while no call is inside the engine] */
class RecentPeak
{
public:
    static constexpr int bucketCount = 10;   // a bucket a tenth of the span
    static constexpr int spanSeconds = 1;

    /** Forgets every peak; buckets of a tenth of a second at this rate from now on. */
    void prepare (int sampleRate) noexcept;

    /** Forgets every peak. */
    void clear() noexcept;

    /** A piece of `frames` frames whose highest true peak was `magnitude` (linear, 1.0 full
        scale; 0.0 for silence). */
    void add (double magnitude, std::uint64_t frames) noexcept;

    /** The highest peak of the last span in dBTP (floorLevel at least); empty when no audio was
        measured since the last clear. */
    std::optional<double> highestDb (double floorLevel) const noexcept;

private:
    std::array<double, bucketCount> peaks {};
    std::uint64_t bucketFrames = 1;
    std::uint64_t framesInBucket = 0;   // of the current bucket
    int current = 0;
    bool measured = false;
};
