/*
 * Works out when each block is due as baseMs plus framesSinceBase converted at rate. changeRate
 * moves the base to the current due time, and msUntilDue moves the base forward once the lag
 * passes its bound.
 */
#include "streams/RealTimePacer.h"

namespace
{
    constexpr double msPerSecond = 1000.0;
}

void RealTimePacer::start (double nowMs, int sampleRate) noexcept
{
    baseMs = nowMs;
    framesSinceBase = 0;
    rate = sampleRate > 0 ? sampleRate : 0;
}

void RealTimePacer::changeRate (int newRate) noexcept
{
    if (newRate <= 0 || newRate == rate || ! isStarted())
        return;

    baseMs = dueMs();
    framesSinceBase = 0;
    rate = newRate;
}

void RealTimePacer::noteFrames (std::uint64_t frames) noexcept
{
    framesSinceBase += frames;
}

double RealTimePacer::dueMs() const noexcept
{
    return baseMs + (double) framesSinceBase * msPerSecond / (double) rate;
}

double RealTimePacer::msUntilDue (double nowMs) noexcept
{
    if (! isStarted())
        return 0.0;

    const auto wait = dueMs() - nowMs;

    // For example, due at 1000 and now 4000 gives a wait of -3000, so the base moves 1000 on and
    // the run stays 2000 ms late.
    if (wait < -longestLagMs)
        baseMs += -longestLagMs - wait;   // forgive the delay beyond the bound

    return wait > 0.0 ? wait : 0.0;
}
