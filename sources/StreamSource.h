#pragma once

#include "Source.h"
#include "StreamHealth.h"

#include <memory>

class AudioStreamDecoder;
class YouTubeResolution;

/** A source fed by a network stream: it owns its decoder (FFmpeg's, or the DASH client for a
    manifest), its YouTube resolution, its health and its reconnect schedule. The decoder
    analyses the audio on its own thread as it arrives.

    An address that contains ".mpd" (case-sensitive) plays through the DASH client, any other
    through FFmpeg. A YouTube link is first resolved in the background, meanwhile the title reads
    "YouTube: resolving...". An empty URL leaves the source waiting for one.

    A live stream that drops is opened again on the health's schedule (a YouTube link through a
    fresh resolution), keeping the engine and so the measurement.
*/
class StreamSource final : public Source
{
public:
    /** What the source is doing. */
    enum class State
    {
        waitingForUrl,  // no URL given
        resolving,      // a YouTube link is being resolved
        playing,        // a decoder runs
        failed          // nothing runs, for a reason another try cannot mend
    };

    /** Plays the URL; `ffmpegAvailable` false: nothing can play ("FFmpeg not available"). */
    StreamSource (const juce::String& url, bool ffmpegAvailable);
    ~StreamSource() override;

    void stop() override;

    State getState() const noexcept                         { return state; }
    bool isResolving() const noexcept                       { return state == State::resolving; }

    /** The decoder of the current run; nullptr while none runs. */
    const AudioStreamDecoder* getDecoder() const noexcept   { return decoder.get(); }

private:
    juce::String getName() const override                   { return url; }
    SourceKind getKind() const noexcept override            { return SourceKind::stream; }
    void followFeed (double nowMs, SourceStatus& newStatus) override;

    /** A stream with a URL should play until it is over on purpose (an on-demand stream at its
        end) or for good (refused, no audio in it, no FFmpeg, a link that cannot be resolved):
        one waiting for a URL or over is not down. */
    bool isMeantToPlay() const noexcept override;

    void start();
    void startDecoder (const juce::String& mediaUrl);
    void finishResolution (const juce::String& mediaUrl, const juce::String& error);
    void followRun (double nowMs);
    void fail (const juce::String& why);

    const juce::String url;
    const bool canPlay;
    State state = State::waitingForUrl;
    juce::String failure;                        // why it failed, as the title and health say it
    juce::String titleMessage;                   // the title while resolving or failed
    std::unique_ptr<AudioStreamDecoder> decoder;
    std::unique_ptr<YouTubeResolution> resolution;
    StreamHealth health;
    bool runEnded = false;                       // the current run's end has been seen
    bool failureReported = false;                // the health knows of the failure

    JUCE_DECLARE_NON_COPYABLE (StreamSource)
};
