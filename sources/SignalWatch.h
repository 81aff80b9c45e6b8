#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

/** What a source's audio itself says, apart from how its feed connects: whether audio still
    arrives (stale), and whether bad samples were replaced lately. Dead air is an alarm
    (AlarmWatch).

    Audio counts by how long it lasts, not by when it came: a live stream that delivers a
    segment of 2 s at a time delivers continuously as long as each segment arrives before the
    previous one would have played out, so the time between segments is neither a lack of audio
    nor stale.

    The owner reports what its engine shows with the time in milliseconds of a monotonic clock;
    nothing here reads a clock or an engine, so tests drive it with tables of moments.
*/
class SignalWatch
{
public:
    static constexpr double staleAfterMs = 2000.0;
    static constexpr double replacedSamplesShownMs = 10000.0;   // after the last bad sample

    /** Watches from nowMs afresh: the source counts as delivering until it has had time to. */
    void restart (double nowMs, std::uint64_t framesAnalysed, std::uint64_t samplesReplaced);

    /** What the engine shows now: its frame count and the rate it measures at, and its count of
        replaced samples. */
    void observe (double nowMs, std::uint64_t framesAnalysed, int sampleRate, std::uint64_t samplesReplaced);

    /** True while the audio measured so far lasts until now: the source delivers. */
    bool isDelivering() const noexcept   { return nowMs <= lastsUntilMs; }

    /** True when nothing was measured for more than staleAfterMs. */
    bool isStale() const noexcept   { return stale; }

    /** Bad samples replaced from the first after a quiet spell until replacedSamplesShownMs
        after the last; 0 when none are to be shown. */
    std::uint64_t getRecentlyReplaced() const noexcept;

private:
    double nowMs = 0.0;
    std::uint64_t framesSeen = 0;
    double lastsUntilMs = 0.0;                   // when the audio measured so far would have played out
    bool stale = false;
    std::uint64_t replacedSeen = 0;
    std::uint64_t replacedBefore = 0;            // the count before the bad samples now shown
    double lastReplacementMs = -1.0;             // -1: none since the watch restarted
};
