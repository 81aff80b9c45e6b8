#pragma once

#include <cstdint>

/** When the next block of a stream with an end is due, so that it is measured at the pace it
    would be heard: the run's start plus the frames measured since, at their rate. The clock is
    passed in (milliseconds), so the arithmetic can be tested without one.

    A change of rate keeps the time already earned: the new rate counts on from the moment the
    frames before it were due. A run that falls behind (a slow server, a busy machine) is never
    made to wait, and catches up at most longestLagMs of audio faster than real time: any
    further delay is forgiven, so that the burst after a long stall is not measured all at once.
    [decoder thread] */
class RealTimePacer
{
public:
    static constexpr double longestLagMs = 2000.0;   // audio a late run may measure faster than real time

    /** Starts pacing at this rate: the first block is due at nowMs. */
    void start (double nowMs, int sampleRate) noexcept;

    bool isStarted() const noexcept   { return rate > 0; }
    int getRate() const noexcept      { return rate; }

    /** Counts the frames from here on at a new rate (a rate of 0 or less is ignored). */
    void changeRate (int newRate) noexcept;

    /** Counts frames that were measured. */
    void noteFrames (std::uint64_t frames) noexcept;

    /** Milliseconds until the next block is due, 0 when it is due or late. A run late by more
        than longestLagMs has its start moved on, so that it stays that late at most. */
    double msUntilDue (double nowMs) noexcept;

private:
    double dueMs() const noexcept;

    double baseMs = 0.0;                // when the first frame counted since then was due
    std::uint64_t framesSinceBase = 0;
    int rate = 0;
};
