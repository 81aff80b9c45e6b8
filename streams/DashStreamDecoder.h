#pragma once

#include "streams/AudioStreamDecoder.h"

#include <functional>
#include <memory>
#include <string>

#include <juce_core/juce_core.h>

class LoudnessEngine;

/** Plays an MPEG-DASH manifest into a LoudnessEngine.

    Each start() begins a run on a thread of its own (see DecoderRun) that fetches the manifest,
    downloads the initialization segment once and then each media segment into memory, writes
    the initialization bytes and the segment to a temporary file and has FFmpeg decode it; the
    engine measures the audio on the run's thread (DecoderRun::pushFrame). A static manifest is
    played once, in order, at real-time pace, and ends once its last sample is measured.

    A live manifest is followed near its live edge for as long as it runs, each segment
    measured once and in order. A SegmentTemplate numbered by the clock is followed by the
    server's clock (UTCTiming, else the server's Date header): a segment is asked for once it
    should be published, and asked again while the server does not have it yet, until it leaves
    the time-shift window. Listed segments (SegmentTimeline, SegmentList) are taken from the
    manifest, fetched again as often as it asks (within bounds).

    stop() returns within a fraction of a second whatever the run is doing, even inside a
    host-name look-up that never ends; after it the run never touches the engine again.
*/
class DashStreamDecoder  : public AudioStreamDecoder
{
public:
    DashStreamDecoder();
    ~DashStreamDecoder() override;

    void setEngine (LoudnessEngine* newEngine) noexcept override   { engine = newEngine; }
    void start (const std::string& urlToPlay) override;

    /** Ends the run: its download is cancelled, its waits woken, FFmpeg interrupted, and it is
        detached from the engine. */
    void stop() override;

    bool isLive() const noexcept override;
    bool isThreadRunning() const override;
    bool waitForThreadToExit (int milliseconds) const override;

    /** Format of the last segment opened; 0 until then. [any thread] */
    int getSampleRate() const noexcept override;
    int getNumChannels() const noexcept override;

    /** Progress or failure text ("Decoding DASH...", "DASH: segment 3/120", "No audio in MPD"...). [any thread] */
    juce::String getStatus() const;
    Phase getPhase() const noexcept override;

    Ending getEnding (juce::String& reason) const override;

    /** Called on the decoder thread with the status when the manifest fails or lists no
        segments; never after stop() has returned. Set before start(). */
    std::function<void (const juce::String&)> statusCallback;

private:
    class Run;

    LoudnessEngine* engine = nullptr;
    std::shared_ptr<Run> run;   // the current or last run; its thread holds a share too

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DashStreamDecoder)
};
