#pragma once

#include "streams/AudioStreamDecoder.h"

#include <juce_core/juce_core.h>

/** How one stream source is doing, as its panel shows it, and when a dropped live stream is
    opened again.

    The owner reports what it sees (started(), observe(), finished()) with the time in
    milliseconds of a monotonic clock, asks isReconnectDue() and calls started() again when it
    reconnects. Nothing here waits or touches a decoder, so it can be driven by a timer and by
    tests alike.

    A stream that fails to open, gives up after read errors or ends while it is live is opened
    again after 1, 2, 4, 8 and 16 s, then every 30 s, for as long as its URL stays. An
    on-demand stream that reached its end is "Ended"; a failure that another try cannot mend
    (no audio in the stream, FFmpeg missing) is "Failed: " and the reason.
*/
class StreamHealth
{
public:
    /** What a panel's health line conveys; the words carry it too. */
    enum class Level { good, warning, bad, inactive };

    /** How a decoder's run ended. */
    using Ending = AudioStreamDecoder::Ending;

    static constexpr double bufferingAfterMs = 1000.0;   // connected, but no audio for this long
    static constexpr double stalledAfterMs = 5000.0;
    static constexpr double longestPauseMs = 30000.0;

    /** A run (the first or a reconnect) begins now; after a dropped run it counts as a
        reconnect attempt. */
    void started (double nowMs);

    /** The run is going; `audioArrived` when its engine measured something since the last call. */
    void observe (double nowMs, bool audioArrived);

    /** The run has ended this way; a dropped stream waits for its next attempt. */
    void finished (double nowMs, Ending ending, const juce::String& reason);

    /** True while waiting to reconnect and the pause is over. */
    bool isReconnectDue (double nowMs) const noexcept;

    /** The pause before reconnect attempt `attempt` (1 for the first). */
    static double pauseBeforeAttempt (int attempt) noexcept;

    /** True once the stream is over for good: an on-demand stream that reached its end, or a
        failure another try cannot mend. Nothing is opened again. */
    bool isOver() const noexcept   { return phase == Phase::ended || phase == Phase::failed; }

    juce::String getText (double nowMs) const;
    Level getLevel (double nowMs) const noexcept;

    /** Reconnect attempts so far, whether they brought audio back or not. */
    int getReconnects() const noexcept   { return reconnects; }

private:
    enum class Phase { idle, connecting, playing, waiting, ended, failed };

    Phase phase = Phase::idle;
    double phaseStartMs = 0.0;
    double lastAudioMs = 0.0;
    double reconnectAtMs = 0.0;
    int attempt = 0;              // reconnect attempts since audio last flowed
    int reconnects = 0;           // reconnect attempts since the first run
    juce::String failure;
};
