#include "SignalWatch.h"

void SignalWatch::restart (double now, std::uint64_t framesAnalysed, std::uint64_t samplesReplaced)
{
    nowMs = now;
    framesSeen = framesAnalysed;
    lastAudioMs = now;
    silentSinceMs = -1.0;
    stale = false;
    replacedSeen = replacedBefore = samplesReplaced;
    lastReplacementMs = -1.0;
}

void SignalWatch::observe (double now, std::uint64_t framesAnalysed, std::optional<double> momentary,
                           std::uint64_t samplesReplaced)
{
    nowMs = now;

    if (framesAnalysed != framesSeen)
    {
        framesSeen = framesAnalysed;
        lastAudioMs = now;
    }

    stale = now - lastAudioMs > staleAfterMs;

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
