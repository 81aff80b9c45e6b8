#include "SignalWatch.h"

#include <algorithm>

void SignalWatch::restart (double now, std::uint64_t framesAnalysed, std::uint64_t samplesReplaced)
{
    nowMs = now;
    framesSeen = framesAnalysed;
    lastsUntilMs = now;
    silentSinceMs = -1.0;
    stale = false;
    replacedSeen = replacedBefore = samplesReplaced;
    lastReplacementMs = -1.0;
}

void SignalWatch::observe (double now, std::uint64_t framesAnalysed, int sampleRate, std::optional<double> momentary,
                           std::uint64_t samplesReplaced)
{
    nowMs = now;

    if (framesAnalysed != framesSeen)
    {
        // What arrived lasts from now, or from where the audio before it ends if that is later.
        const auto lastingMs = sampleRate > 0 ? (double) (framesAnalysed - framesSeen) * 1000.0 / sampleRate : 0.0;
        lastsUntilMs = std::max (lastsUntilMs, now) + lastingMs;
        framesSeen = framesAnalysed;
    }

    stale = now - lastsUntilMs > staleAfterMs;

    // Quiet only counts while audio arrives and has been measured long enough to have a level.
    const bool quiet = momentary.has_value() && *momentary < silenceThreshold;

    if (stale || ! quiet)
        silentSinceMs = -1.0;
    else if (silentSinceMs < 0.0)
        silentSinceMs = now;

    if (samplesReplaced != replacedSeen)
    {
        if (lastReplacementMs < 0.0 || now - lastReplacementMs > replacedSamplesShownMs)
            replacedBefore = replacedSeen;

        replacedSeen = samplesReplaced;
        lastReplacementMs = now;
    }
}

bool SignalWatch::isSilenceAlarmOn() const noexcept
{
    return ! stale && silentSinceMs >= 0.0 && nowMs - silentSinceMs >= silenceAlarmAfterMs;
}

juce::String SignalWatch::getSilenceText() const
{
    return isSilenceAlarmOn() ? "Silence " + juce::String ((int) ((nowMs - silentSinceMs) / 1000.0)) + " s"
                              : juce::String();
}

std::uint64_t SignalWatch::getRecentlyReplaced() const noexcept
{
    const bool recent = lastReplacementMs >= 0.0 && nowMs - lastReplacementMs <= replacedSamplesShownMs;
    return recent ? replacedSeen - replacedBefore : 0;
}
