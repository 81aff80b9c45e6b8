/*
 * Tracks, from frame counts and replaced-sample counts reported with a monotonic time, until when
 * the measured audio would play out and which replacements belong to the burst still shown.
 * restart must come before observe, so that the stored counts begin at the engine's present
 * totals.
 */
#include "SignalWatch.h"

#include <algorithm>

void SignalWatch::restart (double now, std::uint64_t framesAnalysed, std::uint64_t samplesReplaced)
{
    nowMs = now;
    framesSeen = framesAnalysed;
    lastsUntilMs = now;
    stale = false;
    replacedSeen = replacedBefore = samplesReplaced;
    lastReplacementMs = -1.0;
}

void SignalWatch::observe (double now, std::uint64_t framesAnalysed, int sampleRate, std::uint64_t samplesReplaced)
{
    nowMs = now;

    if (framesAnalysed != framesSeen)
    {
        // What arrived lasts from now, or from where the audio before it ends if that is later.
        const auto lastingMs = sampleRate > 0 ? (double) (framesAnalysed - framesSeen) * 1000.0 / sampleRate : 0.0;
        // For example, lastsUntilMs 1000, now 1500, and 96000 new frames at 48000 Hz give
        // max(1000, 1500) + 2000 = 3500.
        lastsUntilMs = std::max (lastsUntilMs, now) + lastingMs;
        framesSeen = framesAnalysed;
    }

    stale = now - lastsUntilMs > staleAfterMs;

    if (samplesReplaced != replacedSeen)
    {
        // A replacement more than replacedSamplesShownMs after the previous one starts a new
        // burst; closer ones add to the burst already shown.
        if (lastReplacementMs < 0.0 || now - lastReplacementMs > replacedSamplesShownMs)
            replacedBefore = replacedSeen;

        replacedSeen = samplesReplaced;
        lastReplacementMs = now;
    }
}

std::uint64_t SignalWatch::getRecentlyReplaced() const noexcept
{
    const bool recent = lastReplacementMs >= 0.0 && nowMs - lastReplacementMs <= replacedSamplesShownMs;
    return recent ? replacedSeen - replacedBefore : 0;
}
