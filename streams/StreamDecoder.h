#pragma once

#include "FfmpegLibrary.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class LoudnessEngine;

/** Sample rate and channel count of an audio stream. */
struct AudioFormat
{
    int sampleRate;
    int numChannels;
};

/** The format of an audio stream from its codec parameters: a sample rate of 8000 to 192000 Hz
    (else 48000) and 1 to 64 channels (else 2). */
AudioFormat probeAudioFormat (const AVCodecParameters* parameters);

/** Writes a decoded frame into scratch as nb_samples x numChannels interleaved floats (scratch
    grows when it is too small, never shrinks). Handles signed 16- and 32-bit and float samples,
    interleaved or planar. Returns false, writing nothing, for any other sample format and for a
    frame whose own channel count differs from numChannels: nothing is ever read beyond the
    frame's planes. */
bool convertFrameToInterleaved (const AVFrame* frame, int numChannels, std::vector<float>& scratch);

/** An FFmpeg interrupt callback (AVIOInterruptCB) whose opaque pointer is a juce::Thread*: it
    answers non-zero once that thread has been asked to exit, so that an FFmpeg call blocked
    in network I/O returns promptly when its thread is stopped. [any thread] */
int interruptWhenThreadShouldExit (void* thread);

//==============================================================================
/** Plays one stream URL that FFmpeg opens itself (HLS playlists, media files over HTTP(S),
    local paths) into a LoudnessEngine.

    A background thread opens the URL, picks the best audio stream, decodes it and pushes every
    frame as interleaved floats into the engine's queue; the panel drains the queue in real
    time, and the decoder waits while the queue is full. The URL is played once: at its end, after an open failure or after 30 read failures
    in a row the thread ends and nothing restarts it.
*/
class StreamDecoder : public juce::Thread
{
public:
    enum State { idle = 0, connecting = 1, decoding = 2, openFailed = 3, stopped = 4 };

    StreamDecoder();

    /** A decoder that calls FFmpeg through the given table rather than the process-wide one
        (for tests that need to alter an entry point). The table must outlive the decoder. */
    explicit StreamDecoder (const FfmpegFunctions& table);

    ~StreamDecoder() override;

    /** Where decoded samples go; set before start(). */
    void setEngine (LoudnessEngine* newEngine) noexcept   { engine = newEngine; }

    /** Stops a previous run, then plays this URL (UTF-8) on the thread; returns at once. */
    void start (const std::string& urlToPlay);

    /** Stops the thread (an FFmpeg call in progress is interrupted) and releases FFmpeg's objects. */
    void stop();

    /** The stream's format, 0 until the stream has been opened. [any thread] */
    int getSampleRate() const noexcept     { return sampleRate.load (std::memory_order_relaxed); }
    int getNumChannels() const noexcept    { return numChannels.load (std::memory_order_relaxed); }

    /** A short diagnostic text ("Decoding...", "Stream ended", "Open failed (err=-111)"...). */
    std::string getStatus() const;
    State getState() const noexcept        { return state.load(); }

    void run() override;

private:
    bool openInput (const std::string& urlToOpen);
    void closeInput();
    AVDictionary* makeOptions (bool isHls) const;
    bool failOpen (const std::string& text);
    void readLoop();
    void decodePacket();
    void pushFrame();
    void waitForRoomInQueue (std::size_t samples);
    void setStatus (const std::string& text, State newState);

    const FfmpegFunctions& ff;
    std::string url;
    std::atomic<bool> running { false };
    LoudnessEngine* engine = nullptr;
    std::atomic<int> sampleRate { 0 };
    std::atomic<int> numChannels { 0 };
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int audioStreamIndex = -1;
    std::vector<float> scratch;

    mutable std::mutex statusLock;   // guards status only: a diagnostic text, never on the audio path
    std::string status { "Idle" };
    std::atomic<State> state { idle };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StreamDecoder)
};
