#pragma once

#include "metering/ChannelLayout.h"
#include "streams/AudioStreamDecoder.h"
#include "streams/RealTimePacer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LoudnessEngine;
struct AVFrame;

/** How long a live run may deliver no audio before it ends as dropped and is opened again. */
constexpr double audioOverdueMs = 10000.0;

/** One run of a stream decoder, played on a thread of its own.

    A run can be blocked in a call that nothing interrupts (a host-name look-up inside FFmpeg
    or libcurl), so its decoder never waits for it to end. The run is shared between the
    decoder and its thread: stop() takes the engine away from the run and returns as soon as
    no engine call of the run is in progress, which is never longer than one engine call. The
    thread then finishes whatever call it is in on its own, frees what the run owns and ends;
    it never touches the engine, or anything else of the decoder's, again.

    Everything the decoder reads (status, phase, format) lives here, so that a run that ends
    late can still write it safely. [any thread, unless tagged]
*/
class DecoderRun
{
public:
    explicit DecoderRun (LoudnessEngine* engineToFeed);
    virtual ~DecoderRun();

    /** Starts a thread that plays the run once; the thread holds the run until it ends. */
    static void launch (const std::shared_ptr<DecoderRun>& run);

    /** Asks the run to end, wakes every wait and cancels what can be cancelled. On return the
        run no longer touches the engine. If the run was still going, its status becomes
        `stoppedText` and Phase::stopped and stays so. [message thread] */
    void stop (const std::string& stoppedText);

    /** True once play() has returned on the run's thread. */
    bool isFinished() const;

    /** Waits until play() has returned, at most `milliseconds`. */
    bool waitUntilFinished (int milliseconds) const;

    bool shouldStop() const noexcept       { return stopRequested.load(); }

    std::string getStatus() const;
    AudioStreamDecoder::Phase getPhase() const noexcept   { return phase.load(); }
    int getSampleRate() const noexcept     { return sampleRate.load (std::memory_order_relaxed); }
    int getNumChannels() const noexcept    { return numChannels.load (std::memory_order_relaxed); }

    /** True once the stream turned out to be live (no known end): its end is an outage. */
    bool isLive() const noexcept           { return live.load(); }

    /** How the run ended when it said so itself (see endRun); false when it did not. */
    bool getDeclaredEnding (AudioStreamDecoder::Ending& ending) const;

    /** An FFmpeg interrupt callback (AVIOInterruptCB) whose opaque pointer is a DecoderRun: non-zero
        once the run has been asked to stop, or once the run wants its FFmpeg call cut short
        (see shouldInterrupt), so that a blocked FFmpeg call returns promptly. */
    static int interruptCallback (void* run);

    /** Runs whose thread has not finished yet, in the whole process (for diagnostics). */
    static int countUnfinished() noexcept;

protected:
    /** The run's work. [decoder thread] */
    virtual void play() = 0;

    /** Cancels blocking work of the subclass's own, such as a download. [message thread] */
    virtual void cancelBlockingWork() {}

    /** Asked by interruptCallback while FFmpeg works for the run: true cuts that work short
        (a bound of the run's own was passed). [decoder thread] */
    virtual bool shouldInterrupt()   { return false; }

    /** Ends the run with this outcome and text; getDeclaredEnding reports it. A stop that came
        first keeps its own text. [decoder thread] */
    void endRun (AudioStreamDecoder::Ending ending, const std::string& text, AudioStreamDecoder::Phase newPhase);

    /** True when a live run has delivered no audio for longer than audioOverdueMs: no frame
        was measured for that long. [decoder thread] */
    bool isAudioOverdue (double nowMs) const noexcept;

    /** Starts the watch of isAudioOverdue afresh from nowMs (when a run opens). [decoder thread] */
    void restartAudioWatch (double nowMs) noexcept   { lastAudioMs = nowMs; }

    /** Sleeps until `milliseconds` have passed or a stop is requested; false when stopped. [decoder thread] */
    bool waitUnlessStopped (int milliseconds);

    void setStatus (const std::string& text, AudioStreamDecoder::Phase newPhase);
    void setStatus (const std::string& text);
    void setLive (bool isLiveStream) noexcept   { live = isLiveStream; }

    /** Publishes the stream's format and, unless the engine already measures this rate and
        channel layout, starts the engine's measurement for it. False once stopped or when the
        engine refuses the format. [decoder thread] */
    bool prepareEngine (int rate, const ChannelLayout& layout);

    /** Measures one decoded frame on the run's thread: a frame whose rate or channel layout
        differs from the format the engine was prepared for prepares the engine for the new
        format first (a new measurement from the change on). A live run's frame is measured at
        once; a stream with an end is paced to real time (RealTimePacer): the call waits until
        the frame is due, so that the run ends when its last frame has been measured, as long
        after its start as the stream lasts. False once stopped or when the frame cannot be
        read. [decoder thread] */
    bool pushFrame (const AVFrame& frame);

    /** Calls `action` unless the run has been stopped; stop() waits for it. [decoder thread] */
    void whileAttached (const std::function<void()>& action);

private:
    bool waitUntilDue (int rate);

    std::atomic<bool> stopRequested { false };
    std::atomic<bool> finished { false };

    mutable std::mutex wakeLock;                  // guards nothing but the two waits below
    mutable std::condition_variable wakeUp;       // signalled by stop() and when play() returns

    std::mutex engineLock;                        // held by the run around every engine call; stop() takes it to detach
    LoudnessEngine* engine = nullptr;             // guarded by engineLock; null once stopped
    int preparedRate = 0;                         // [decoder thread] the format the engine measures
    ChannelLayout preparedLayout;                 // [decoder thread]

    std::atomic<int> sampleRate { 0 };
    std::atomic<int> numChannels { 0 };
    std::atomic<bool> live { false };

    mutable std::mutex statusLock;                // guards status and statusFrozen: diagnostics only
    std::string status { "Idle" };
    bool statusFrozen = false;                    // set by stop(): a late run keeps "Stopped"
    std::atomic<AudioStreamDecoder::Phase> phase { AudioStreamDecoder::Phase::idle };

    std::atomic<int> declaredEnding { -1 };      // an AudioStreamDecoder::Ending once endRun was called
    double lastAudioMs = 0.0;                     // [decoder thread] when audio was last measured
    RealTimePacer pacer;                          // [decoder thread] started by the first frame of a run with an end

    std::vector<float> scratch;                   // [decoder thread] one frame as interleaved floats
};
