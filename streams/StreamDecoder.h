#pragma once

#include "streams/AudioStreamDecoder.h"

#include "FfmpegLibrary.h"
#include "metering/ChannelLayout.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class LoudnessEngine;

/** Sample rate and channel layout of an audio stream. */
struct AudioFormat
{
    // The rates a stream is measured at: up to the 352.8 and 384 kHz of high-resolution files.
    static constexpr int lowestSampleRate = 8000, highestSampleRate = 384000;

    int sampleRate;
    ChannelLayout layout;
};

/** The format of an audio stream from its codec parameters: a sample rate of 8000 to 384000 Hz
    (else 48000) and the stream's layout of 1 to 64 channels (else stereo). */
AudioFormat probeAudioFormat (const AVCodecParameters* parameters);

/** Writes a decoded frame into scratch as nb_samples x numChannels interleaved floats (scratch
    grows when it is too small, never shrinks). Handles signed 16- and 32-bit and float samples,
    interleaved or planar. Returns false, writing nothing, for any other sample format and for a
    frame whose own channel count differs from numChannels: nothing is ever read beyond the
    frame's planes. */
bool convertFrameToInterleaved (const AVFrame* frame, int numChannels, std::vector<float>& scratch);

//==============================================================================
/** Plays one stream URL that FFmpeg opens itself (HLS playlists, media files over HTTP(S),
    local paths) into a LoudnessEngine.

    Each start() begins a run on a thread of its own (see DecoderRun) that opens the URL, picks
    the best audio stream, decodes it and has the engine measure every frame on the run's
    thread: a live stream's as it arrives, a stream with an end's at real-time pace (see
    DecoderRun::pushFrame), so that it is declared ended once its last sample is measured.
    The URL is played once: at its end, after an open failure or after 30 read
    failures in a row the run ends and nothing restarts it. A run also ends, and says why
    (getEnding), when a playlist or manifest FFmpeg reads whole passes its bounds (InputWatch),
    when opening takes longer than 20 s, and when a live stream has delivered no audio for
    audioOverdueMs (a frozen playlist, a server that trickles just under the read time-out).

    The protocols a URL may use, and what whatever it refers to may open, are StreamProtocols':
    a URL it refuses, or one FFmpeg cannot open at all, fails for good at once.

    stop() returns within a fraction of a second whatever the run is doing, even inside a
    host-name look-up that never ends; after it the run never touches the engine again.
*/
class StreamDecoder  : public AudioStreamDecoder
{
public:
    StreamDecoder();

    /** A decoder that calls FFmpeg through the given table rather than the process-wide one
        (for tests that need to alter an entry point). The table must outlive every run. */
    explicit StreamDecoder (const FfmpegFunctions& table);

    ~StreamDecoder() override;

    void setEngine (LoudnessEngine* newEngine) noexcept override   { engine = newEngine; }
    void start (const std::string& urlToPlay) override;
    void stop() override;

    bool isLive() const noexcept override;
    bool isThreadRunning() const override;
    bool waitForThreadToExit (int milliseconds) const override;

    /** The stream's format, 0 until the stream has been opened. [any thread] */
    int getSampleRate() const noexcept override;
    int getNumChannels() const noexcept override;

    /** A short diagnostic text ("Decoding...", "Stream ended", "Open failed (err=-111)"...). */
    std::string getStatus() const;
    Phase getPhase() const noexcept override;

    Ending getEnding (juce::String& reason) const override;

private:
    class Run;

    const FfmpegFunctions& ff;
    LoudnessEngine* engine = nullptr;
    std::shared_ptr<Run> run;   // the current or last run; its thread holds a share too

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StreamDecoder)
};
