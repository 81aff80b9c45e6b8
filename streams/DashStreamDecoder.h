#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "streams/DashManifest.h"
#include "streams/WebDownload.h"

class LoudnessEngine;
struct AVPacket;
struct AVFrame;

/** Plays an MPEG-DASH manifest into a LoudnessEngine.

    A background thread fetches the manifest, downloads the initialization segment once and
    then each media segment into memory, writes the initialization bytes and the segment to a
    temporary file and has FFmpeg decode it; the audio goes into the engine's queue as
    interleaved floats. A static manifest is played once. A live one is fetched again after
    every pass over its list, and every segment is measured only once.

    stop() ends a run within milliseconds whatever the thread is doing: it cancels the open
    download, wakes the waits and interrupts FFmpeg.
*/
class DashStreamDecoder : public juce::Thread
{
public:
    enum State { idle = 0, connecting = 1, decoding = 2, failed = 3, stopped = 4 };

    DashStreamDecoder();
    ~DashStreamDecoder() override;

    /** Where decoded samples go; set before start(), replaced only after stop(). */
    void setEngine (LoudnessEngine* newEngine) noexcept   { engine = newEngine; }

    /** Stops a previous run, then plays this manifest URL (UTF-8); returns at once. */
    void start (const std::string& urlToPlay);

    /** Ends the run and waits for the thread; frees the FFmpeg packet and frame. */
    void stop();

    /** Format of the last segment opened; 0 until then. [any thread] */
    int getSampleRate() const noexcept      { return sampleRate.load (std::memory_order_relaxed); }
    int getNumChannels() const noexcept     { return numChannels.load (std::memory_order_relaxed); }

    /** Progress or failure text ("Decoding DASH...", "DASH: segment 3/120", "No audio in MPD"...). [any thread] */
    juce::String getStatus() const;
    State getState() const noexcept         { return state.load(); }

    /** Called on the decoder thread with the status when the manifest fails or lists no segments. */
    std::function<void (const juce::String&)> statusCallback;

    void run() override;

private:
    bool fetchManifest (DashManifest& manifest);
    void failRun (const juce::String& text);
    void playStatic (const DashManifest& manifest);
    void playLive (DashManifest& manifest);
    bool refreshLive (DashManifest& manifest, std::set<juce::String>& measured, size_t& index);
    bool measureSegment (const juce::String& segmentUrl);
    bool downloadToMemory (const juce::String& sourceUrl, juce::MemoryBlock& destination);
    bool decodeSegment (const juce::MemoryBlock& bytes);
    bool waitUnlessStopped (int milliseconds);
    void setStatus (const juce::String& text);
    void setStatus (const juce::String& text, State newState);

    std::string openedUrl;
    std::string url;
    std::atomic<State> state { idle };
    LoudnessEngine* engine = nullptr;
    LoudnessEngine* preparedEngine = nullptr;   // the engine last prepared for the current format
    std::atomic<int> sampleRate { 0 };
    std::atomic<int> numChannels { 0 };
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<float> scratch;
    juce::MemoryBlock initSegment;

    mutable std::mutex statusLock;   // guards status only: a diagnostic text
    juce::String status { "Idle" };

    WebDownload download;            // the manifest or segment request in flight, cancelled by stop()
    const int decoderSerial;         // makes this decoder's temporary file names its own
    int segmentSerial = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DashStreamDecoder)
};
