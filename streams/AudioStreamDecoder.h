#pragma once

#include <juce_core/juce_core.h>

#include <string>

class LoudnessEngine;

/** A stream that plays into a LoudnessEngine on a run of its own: StreamDecoder for whatever
    FFmpeg opens, DashStreamDecoder for MPEG-DASH manifests. Whoever holds one needs not know
    which it is.

    start() returns at once; stop() returns within a fraction of a second whatever the run is
    doing, and after it the run never touches the engine again. */
class AudioStreamDecoder
{
public:
    /** Where a decoder's run is, the same for every kind of decoder. */
    enum class Phase
    {
        idle,          // never started
        connecting,    // opening the stream
        decoding,      // measuring its audio
        failed,        // it could not be opened or played
        stopped        // it ended, or was stopped
    };

    /** How a finished run ended, as far as another try could change it. */
    enum class Ending
    {
        onDemandEnd,     // a stream with an end reached it
        dropped,         // a live stream stopped, or the source went away: another try may help
        failedForGood    // the source has nothing this program can play
    };

    virtual ~AudioStreamDecoder() = default;

    /** Where decoded samples go; set before start(), replaced only after stop(). */
    virtual void setEngine (LoudnessEngine* newEngine) noexcept = 0;

    /** Stops a previous run, then plays this URL (UTF-8) on a new run. */
    virtual void start (const std::string& urlToPlay) = 0;

    /** Ends the run: it is interrupted and detached from the engine. */
    virtual void stop() = 0;

    /** True once the stream turned out to be live (no known end): its end is an outage. */
    virtual bool isLive() const noexcept = 0;

    /** True while the current run's thread has not finished. */
    virtual bool isThreadRunning() const = 0;

    /** Waits up to `milliseconds` for the current run's thread to finish. */
    virtual bool waitForThreadToExit (int milliseconds) const = 0;

    /** Where the current run is; idle before the first start(). [any thread] */
    virtual Phase getPhase() const noexcept = 0;

    /** The stream's format, 0 until it is known. [any thread] */
    virtual int getSampleRate() const noexcept = 0;
    virtual int getNumChannels() const noexcept = 0;

    /** How the finished run ended, and the status text that says why. */
    virtual Ending getEnding (juce::String& reason) const = 0;
};
