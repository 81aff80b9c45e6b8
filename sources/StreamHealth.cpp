/*
 * Keeps one stream's phase from the owner's reports: started, observe and finished move it between
 * connecting, playing, waiting, ended and failed. getText and getLevel read that phase and, while
 * playing, how long audio has been missing.
 */
#include "sources/StreamHealth.h"

#include <cmath>

namespace
{
    // Pauses before reconnect attempts 1 to 5; any later attempt waits longestPauseMs.
    constexpr double pausesMs[] = { 1000.0, 2000.0, 4000.0, 8000.0, 16000.0 };

    juce::String wholeSeconds (double milliseconds)
    {
        // Rounds up, so 1200 ms left reads "2 s"; a deadline already past reads "0 s".
        return juce::String ((int) std::ceil (std::max (0.0, milliseconds) / 1000.0)) + " s";
    }
}

void StreamHealth::started (double nowMs)
{
    // Only a start after a drop counts as a reconnect; the first start from idle does not.
    if (phase == Phase::waiting)
        ++reconnects;

    phase = Phase::connecting;
    phaseStartMs = nowMs;
}

void StreamHealth::observe (double nowMs, bool audioArrived)
{
    // Audio is ignored while waiting, ended or failed, so a late measurement cannot revive a
    // finished run.
    if (! audioArrived || (phase != Phase::connecting && phase != Phase::playing))
        return;

    phase = Phase::playing;
    lastAudioMs = nowMs;
    // Flowing audio resets the backoff, so the next drop waits 1 s again.
    attempt = 0;
}

void StreamHealth::finished (double nowMs, Ending ending, const juce::String& reason)
{
    phaseStartMs = nowMs;

    switch (ending)
    {
        case Ending::onDemandEnd:
            phase = Phase::ended;
            break;

        case Ending::failedForGood:
            phase = Phase::failed;
            failure = reason;
            break;

        case Ending::dropped:
            phase = Phase::waiting;
            // Example: a third drop in a row makes attempt 3, so the reconnect comes 4000 ms
            // later.
            reconnectAtMs = nowMs + pauseBeforeAttempt (++attempt);
            break;
    }
}

bool StreamHealth::isReconnectDue (double nowMs) const noexcept
{
    return phase == Phase::waiting && nowMs >= reconnectAtMs;
}

double StreamHealth::pauseBeforeAttempt (int attemptNumber) noexcept
{
    const auto count = (int) std::size (pausesMs);
    return attemptNumber >= 1 && attemptNumber <= count ? pausesMs[attemptNumber - 1] : longestPauseMs;
}

juce::String StreamHealth::getText (double nowMs) const
{
    switch (phase)
    {
        case Phase::idle:        return {};
        case Phase::connecting:  return "Connecting...";
        case Phase::ended:       return "Ended";
        case Phase::failed:      return "Failed: " + failure;
        case Phase::waiting:     return "Reconnecting in " + wholeSeconds (reconnectAtMs - nowMs)
                                        + " (attempt " + juce::String (attempt) + ")";
        case Phase::playing:     break;
    }

    const auto silentFor = nowMs - lastAudioMs;

    // Example: 6500 ms without audio reads "Stalled 6 s"; 2000 ms reads "Buffering".
    if (silentFor > stalledAfterMs)
        return "Stalled " + juce::String ((int) (silentFor / 1000.0)) + " s";

    return silentFor > bufferingAfterMs ? "Buffering" : "Playing";
}

StreamHealth::Level StreamHealth::getLevel (double nowMs) const noexcept
{
    switch (phase)
    {
        case Phase::idle:
        case Phase::ended:       return Level::inactive;
        case Phase::failed:      return Level::bad;
        case Phase::connecting:
        case Phase::waiting:     return Level::warning;
        case Phase::playing:     break;
    }

    return nowMs - lastAudioMs > bufferingAfterMs ? Level::warning : Level::good;
}
