#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <ebur128.h>

#include "ChannelLayout.h"
#include "LoudnessReadings.h"
#include "PeakSinceTake.h"
#include "ProgrammeMeter.h"
#include "ReadingsExchange.h"
#include "RecentPeak.h"
#include "RunningPeak.h"
#include "SecondPeaks.h"
#include "SliceFifo.h"
#include "SlidingIntegration.h"
#include "SlidingLoudness.h"

#include <vector>

/** Measures the loudness of one source (ITU-R BS.1770 / EBU R128).

    Samples arrive through analyseBlock() on the thread that has them: a device's audio thread,
    or a stream decoder's own thread, which paces a file to real time itself (DecoderRun). One
    thread analyses at a time.

    libebur128 measures the integrated loudness, the loudness range and the peaks, and is the
    reference for what every reading means. Momentary and short-term loudness come from a
    SlidingLoudness fed the same audio: it agrees with libebur128's getters but costs almost
    nothing to read, and its readings and maxima fall on a fixed grid of the audio, so they do
    not depend on the size of the blocks the audio arrives in. Integrated loudness is read when
    libebur128 completes a 100-ms block, the loudness range every slowReadingFrames of audio, at
    the same places in the audio whatever the block sizes; the true peak after every block.

    Each channel is weighted by what it is (ChannelLayout): the same weights go to libebur128
    and to the SlidingLoudness. A sample that is not a number or is infinite (a faulty encoder
    or device) is measured as silence, 0.0, before any filter sees it, so that it cannot leave
    a filter's memory unusable; the engine counts the samples it replaced.

    The loudness and true-peak readings (and the highest true peak of the last second of audio,
    RecentPeak, which the alarms watch) are published together after every block, as one
    LoudnessReadings that getReadings() returns whole on any thread (ReadingsExchange). Each is
    empty until it means something (LoudnessReadings says when); a loudness below floorLevel
    reads as floorLevel. The two sample peaks are RunningPeaks: each keeps the highest sample
    since the panel last took it, so that a click between two of the panel's ticks is not lost.

    Lifetime rule: prepare(), reset() and the destructor take turns through a lock of their own
    (RESET on the message thread may meet a decoder preparing a new format). Each clears the
    ready flag and then waits only for the analyseBlock() call already inside the engine (at
    most one block) before it replaces or frees the measurement state and empties the
    readings; calls that start after the flag is cleared leave at once. The analysing side
    never locks, waits or allocates: a call that finds the engine not ready simply drops its
    samples.

    What outlasts a measurement: the energy of every completed 100-ms slice goes into a
    SliceFifo for the loudness log, the integrated loudness over the last 10 minutes, hour and
    24 hours of audio slides on (SlidingIntegration), and a programme the user started runs on
    (ProgrammeMeter); prepare() and reset() clear none of them. startProgramme() and
    stopProgramme() hold off only the programme: they close its own gate and wait for the
    analysing call inside (at most one block), which meanwhile measures everything else and
    leaves the publishing to them, so no audio is lost to the rest of the measurement.
*/
class LoudnessEngine
{
public:
    static constexpr std::uint64_t slowReadingFrames = 25600; // frames between loudness range updates,
                                                              // counted since construction (0.53 s at 48 kHz)
    static constexpr std::size_t cleanCapacity = 8192;     // floats measured per piece of a block with bad samples
    static constexpr double floorLevel = -70.0;
    static constexpr std::size_t sliceFifoCapacity = 600;  // slices the log may fall behind: 60 s of audio

    LoudnessEngine();
    ~LoudnessEngine();

    LoudnessEngine (const LoudnessEngine&) = delete;
    LoudnessEngine& operator= (const LoudnessEngine&) = delete;

    /** Starts a fresh measurement for this rate and layout (1 to ChannelLayout::mostChannels
        channels). [device start-up or decoder thread] */
    bool prepare (int newSampleRate, const ChannelLayout& newLayout);

    /** Starts a fresh measurement of the standard layout for this many channels. */
    bool prepare (int newSampleRate, unsigned int channels);

    /** Starts a fresh measurement of the same format; does nothing if never prepared. [message thread] */
    void reset();

    /** Analyses interleaved frames at once and publishes the readings after them; drops them
        while the engine is not prepared. [audio thread or decoder thread: one at a time] */
    void analyseBlock (const float* samples, std::size_t frames);

    /** The readings after the latest block analysed, all of the same moment; every reading
        empty before any audio since the last prepare() or reset(). [any thread] */
    LoudnessReadings getReadings() const noexcept   { return readings.read(); }

    /** Publishes these readings as if they had been measured, for tests and benchmarks of what
        shows them; the next block analysed replaces them. Waits for a block being analysed, as
        reset() does. [message thread] */
    void setReadingsForTesting (const LoudnessReadings& shown);

    bool isReady() const noexcept   { return ready.load (std::memory_order_acquire); }

    /** The rate of the last successful prepare(), 0 if none. [any thread] */
    int getSampleRate() const noexcept   { return sampleRate.load (std::memory_order_acquire); }

    /** The channel count of the last successful prepare(), 0 if none. [any thread] */
    int getNumChannels() const noexcept  { return preparedChannels.load (std::memory_order_acquire); }

    /** The layout of the last successful prepare(), empty if none. [any thread but the audio
        thread: it waits while a prepare() or reset() is under way] */
    ChannelLayout getChannelLayout() const;

    /** Frames analysed since construction, across prepares and resets: it moves while audio
        arrives, so a reader can tell a source that delivers from one that does not. [any thread] */
    std::uint64_t getFramesAnalysed() const noexcept   { return framesAnalysed.load (std::memory_order_relaxed); }

    /** Samples that were not numbers or were infinite and were measured as silence instead,
        since construction, across prepares and resets. [any thread] */
    std::uint64_t getSamplesReplaced() const noexcept   { return samplesReplaced.load (std::memory_order_relaxed); }

    /** Appends the K-weighted mean-square energy of every 100-ms slice completed since the last
        call, in order, and returns how many; slices that found the FIFO full are lost and
        counted by getSlicesDropped(). Neither reset() nor prepare() empties it. [the one
        reader: the loudness log's collector on the message thread] */
    std::size_t takeSlices (std::vector<double>& appendTo)   { return sliceFifo.takeAll (appendTo); }

    /** Slices lost because takeSlices() fell sliceFifoCapacity behind, since construction. [any thread] */
    std::uint64_t getSlicesDropped() const noexcept   { return sliceFifo.getDropped(); }

    /** The highest true peak and sample peak over all channels since the previous call, each
        empty when no audio was measured since. Separate from samplePeakLeft and samplePeakRight,
        which the panel takes. [the one reader: the loudness log's collector] */
    SecondPeaks takePeaks() noexcept;

    /** Starts a new programme, forgetting the last; it outlasts reset() and prepare(). [message thread] */
    void startProgramme();

    /** Stops the running programme and returns its final readings (the last programme's again
        if none runs). [message thread] */
    ProgrammeReadings stopProgramme();

    RunningPeak samplePeakLeft;    // the first channel (mono: its only one)
    RunningPeak samplePeakRight;   // the second channel (mono: the same as left)

private:
    struct StateDeleter { void operator() (ebur128_state*) const noexcept; };

    /** Marks a real-time call as inside a gate (the engine's, or the programme's) while it uses
        what the gate guards; it counts as entered only if the gate was open. */
    class ActiveCall
    {
    public:
        ActiveCall (std::atomic<int>& callsInside, const std::atomic<bool>& open) noexcept;
        ~ActiveCall() noexcept;
        bool entered() const noexcept { return ok; }
    private:
        std::atomic<int>& inside;
        bool ok;
    };

    static void closeGate (std::atomic<bool>& open, const std::atomic<int>& callsInside);
    void stopAcceptingSamples();
    ProgrammeReadings changeProgramme (bool start);
    void fillLastingReadings (LoudnessReadings& shown) const noexcept;
    void feedWindows (const float* samples, std::size_t frames);
    void completeSlice (double energy) noexcept;
    void raiseSecondPeaks (std::uint64_t frames) noexcept;
    bool startMeasurement (int newSampleRate, const ChannelLayout& newLayout);
    void applyChannelMap();
    void clearReadings() noexcept;
    void publishReadings() noexcept;
    void measure (const float* samples, std::size_t frames);
    void measureReplacingNonFinite (const float* samples, std::size_t frames);
    void updateSamplePeaks (const float* samples, std::size_t frames);
    void feedLibrary (const float* samples, std::size_t frames);
    void updateIntegrated();
    void updateRange();
    std::optional<double> readTruePeak() const noexcept;

    std::unique_ptr<ebur128_state, StateDeleter> ebuState;
    SlidingLoudness windows;
    ChannelLayout layout;                         // guarded by stateChangeLock
    std::uint32_t numChannels = 0;
    std::atomic<int> sampleRate { 0 };
    std::atomic<bool> ready { false };
    std::atomic<int> preparedChannels { 0 };
    std::atomic<std::uint64_t> framesAnalysed { 0 };
    std::atomic<std::uint64_t> samplesReplaced { 0 };
    std::uint64_t framesSinceConstruction = 0;    // [audio thread]
    std::uint64_t integratedSlices = 0;           // [audio thread] slices when integrated was last read
    std::optional<double> integrated;             // [audio thread] empty until a block passed the gates
    double loudnessRange = 0.0;                   // [audio thread] at the last slow reading
    std::unique_ptr<float[]> cleanBuffer;         // [audio thread] a piece of a block, bad samples made 0.0
    ReadingsExchange readings;                    // written by the analysing call, or while none is inside
    SliceFifo sliceFifo { sliceFifoCapacity };   // pushed by the analysing call, taken by the log
    PeakSinceTake secondTruePeak, secondSamplePeak;
    RecentPeak recentTruePeak;                   // [audio thread, or while no call is inside]
    SlidingIntegration slidingIntegration;       // [audio thread, or while no call is inside]
    ProgrammeMeter programme;                    // [audio thread through programmeOpen, or while it is closed]
    bool programmeInReach = false;               // [audio thread] this call entered the programme's gate
    std::atomic<bool> programmeOpen { true };
    std::atomic<int> programmeCallsInside { 0 };
    std::atomic<int> callsInside { 0 };
    mutable std::mutex stateChangeLock;   // held by prepare(), reset(), getChannelLayout() and the destructor only
};
