#include "RecentPeak.h"

#include <algorithm>
#include <cmath>

void RecentPeak::prepare (int sampleRate) noexcept
{
    bucketFrames = std::max<std::uint64_t> (1, (std::uint64_t) std::max (0, sampleRate) * spanSeconds / bucketCount);
    clear();
}

void RecentPeak::clear() noexcept
{
    peaks.fill (0.0);
    framesInBucket = 0;
    current = 0;
    measured = false;
}

void RecentPeak::add (double magnitude, std::uint64_t frames) noexcept
{
    // Moves on to the bucket where the piece ends, emptying those it passes (the whole ring at most).
    framesInBucket += frames;

    for (int passed = 0; framesInBucket > bucketFrames; ++passed)
    {
        framesInBucket -= bucketFrames;
        current = (current + 1) % bucketCount;

        if (passed < bucketCount)
            peaks[(size_t) current] = 0.0;
        else
            framesInBucket %= bucketFrames;   // all of them emptied: the rest changes nothing
    }

    if (! std::isnan (magnitude))
        peaks[(size_t) current] = std::max (peaks[(size_t) current], magnitude);

    measured = true;
}

std::optional<double> RecentPeak::highestDb (double floorLevel) const noexcept
{
    if (! measured)
        return std::nullopt;

    const auto highest = *std::max_element (peaks.begin(), peaks.end());
    const auto level = highest > 0.0 ? 20.0 * std::log10 (highest) : floorLevel;
    return std::isfinite (level) ? std::max (floorLevel, level) : floorLevel;
}
