#include "LoudnessEngine.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
    constexpr double loudnessOffset = -0.691;   // dB: BS.1770's calibration of K-weighted energy
    constexpr int allModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA
                           | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;

    double finiteOr (double value, double fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    /** Loudness of a K-weighted mean-square energy, as libebur128 states it; the floor at least. */
    double loudnessOf (double energy) noexcept
    {
        return energy > 0.0 ? std::max (LoudnessEngine::floorLevel,
                                        finiteOr (10.0 * std::log10 (energy) + loudnessOffset, LoudnessEngine::floorLevel))
                            : LoudnessEngine::floorLevel;
    }

    // Steps of the SlidingLoudness that fill its momentary (400 ms) and short-term (3 s) windows.
    constexpr std::uint64_t momentarySteps = SlidingLoudness::momentarySlices * SlidingLoudness::stepsPerSlice;
    constexpr std::uint64_t shortTermSteps = SlidingLoudness::shortTermSlices * SlidingLoudness::stepsPerSlice;

    /** libebur128's name for a channel of this kind. The library tells its channels apart only
        by the weight each name carries: 1.0, 1.41 for its surround names, none if unused. */
    int libraryChannelOf (ChannelLayout::Kind kind) noexcept
    {
        switch (kind)
        {
            case ChannelLayout::Kind::surround:     return EBUR128_LEFT_SURROUND;
            case ChannelLayout::Kind::lowFrequency: return EBUR128_UNUSED;
            case ChannelLayout::Kind::full:         break;
        }

        return EBUR128_CENTER;
    }

    constexpr std::uint32_t floatExponentBits = 0x7f800000u;

    /** True for a NaN or an infinity (every exponent bit set), read from the bits so that no
        compiler setting can assume it away. */
    bool isNonFinite (float sample) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &sample, sizeof bits);
        return (bits & floatExponentBits) == floatExponentBits;
    }

    std::size_t countNonFinite (const float* samples, std::size_t count) noexcept
    {
        std::size_t found = 0;

        for (std::size_t i = 0; i < count; ++i)
            found += isNonFinite (samples[i]) ? 1u : 0u;

        return found;
    }
}

static_assert (LoudnessEngine::cleanCapacity >= ChannelLayout::mostChannels, "a piece holds at least one frame");

void LoudnessEngine::StateDeleter::operator() (ebur128_state* state) const noexcept
{
    ebur128_destroy (&state);
}

LoudnessEngine::ActiveCall::ActiveCall (std::atomic<int>& callsInside, const std::atomic<bool>& open) noexcept
    : inside (callsInside)
{
    // Sequentially consistent on both sides: either this call sees the gate closed, or the
    // thread that closes it sees this call inside and waits for it.
    inside.fetch_add (1, std::memory_order_seq_cst);
    ok = open.load (std::memory_order_seq_cst);

    // A call kept out stops counting at once: one that goes on measuring without the programme
    // must not hold up the thread waiting to change it.
    if (! ok)
        inside.fetch_sub (1, std::memory_order_release);
}

LoudnessEngine::ActiveCall::~ActiveCall() noexcept
{
    if (ok)
        inside.fetch_sub (1, std::memory_order_release);
}

LoudnessEngine::LoudnessEngine()
    : cleanBuffer (new float[cleanCapacity]())
{
}

LoudnessEngine::~LoudnessEngine()
{
    const std::lock_guard<std::mutex> guard (stateChangeLock);
    stopAcceptingSamples();
    ebuState.reset();
}

void LoudnessEngine::closeGate (std::atomic<bool>& open, const std::atomic<int>& callsInside)
{
    // Sequentially consistent, as in ActiveCall: a call either saw the gate open and is counted
    // here, or sees it closed and keeps away from what it guards. Only the counted ones are
    // waited for, each at most one block long; nothing sleeps.
    open.store (false, std::memory_order_seq_cst);

    while (callsInside.load (std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

void LoudnessEngine::stopAcceptingSamples()
{
    closeGate (ready, callsInside);
}

SecondPeaks LoudnessEngine::takePeaks() noexcept
{
    return { secondTruePeak.take(), secondSamplePeak.take() };
}

void LoudnessEngine::startProgramme()
{
    changeProgramme (true);
}

ProgrammeReadings LoudnessEngine::stopProgramme()
{
    return changeProgramme (false);
}

// [message thread] While the programme's gate is closed, the analysing call leaves the programme
// and the publishing alone, so this is the exchange's one writer; the lock keeps prepare() and
// reset(), the other writers, away.
ProgrammeReadings LoudnessEngine::changeProgramme (bool start)
{
    const std::lock_guard<std::mutex> guard (stateChangeLock);
    closeGate (programmeOpen, programmeCallsInside);

    if (start)
        programme.start();
    else
        programme.stop();

    auto shown = readings.read();
    shown.programme = programme.getReadings();
    readings.publish (shown);
    programmeOpen.store (true, std::memory_order_seq_cst);
    return shown.programme;
}

bool LoudnessEngine::prepare (int newSampleRate, const ChannelLayout& newLayout)
{
    const std::lock_guard<std::mutex> guard (stateChangeLock);
    stopAcceptingSamples();
    ebuState.reset();
    clearReadings();

    if (newSampleRate <= 0 || newLayout.size() == 0)
        return false;

    return startMeasurement (newSampleRate, newLayout);
}

bool LoudnessEngine::prepare (int newSampleRate, unsigned int channels)
{
    if (channels > (unsigned int) ChannelLayout::mostChannels)
    {
        prepare (newSampleRate, ChannelLayout());   // stops the measurement as any refused format does
        return false;
    }

    return prepare (newSampleRate, ChannelLayout::standardFor ((int) channels));
}

ChannelLayout LoudnessEngine::getChannelLayout() const
{
    const std::lock_guard<std::mutex> guard (stateChangeLock);
    return layout;
}

void LoudnessEngine::reset()
{
    const std::lock_guard<std::mutex> guard (stateChangeLock);
    stopAcceptingSamples();
    clearReadings();

    if (ebuState == nullptr)
        return;

    const auto rate = sampleRate.load (std::memory_order_relaxed);
    const auto sameLayout = layout;
    ebuState.reset();

    if (rate <= 0 || sameLayout.size() == 0)
        return;

    startMeasurement (rate, sameLayout);
}

void LoudnessEngine::setReadingsForTesting (const LoudnessReadings& shown)
{
    // The exchange has one writer at a time: analysing calls are held off while this one writes.
    const std::lock_guard<std::mutex> guard (stateChangeLock);
    const bool wasReady = ready.load (std::memory_order_seq_cst);
    stopAcceptingSamples();
    readings.publish (shown);
    ready.store (wasReady, std::memory_order_seq_cst);
}

bool LoudnessEngine::startMeasurement (int newSampleRate, const ChannelLayout& newLayout)
{
    layout = newLayout;
    numChannels = (std::uint32_t) newLayout.size();
    ebuState.reset (ebur128_init (numChannels, (unsigned long) newSampleRate, allModes));

    if (ebuState == nullptr)
        return false;

    sampleRate.store (newSampleRate, std::memory_order_release);
    preparedChannels.store ((int) numChannels, std::memory_order_release);

    applyChannelMap();
    recentTruePeak.prepare (newSampleRate);
    windows.prepare (newSampleRate, layout.weights());
    clearReadings();
    ready.store (true, std::memory_order_seq_cst);
    return true;
}

void LoudnessEngine::applyChannelMap()
{
    for (int c = 0; c < layout.size(); ++c)
        ebur128_set_channel (ebuState.get(), (unsigned int) c, libraryChannelOf (layout.kindOf (c)));
}

// Runs while no analysing call is inside the engine (the lifetime rule), so it is the
// exchange's one writer for as long as it runs.
void LoudnessEngine::clearReadings() noexcept
{
    integratedSlices = 0;
    integrated.reset();
    loudnessRange = 0.0;
    samplePeakLeft.clear();
    samplePeakRight.clear();
    recentTruePeak.clear();

    LoudnessReadings empty;
    empty.framesAnalysed = framesAnalysed.load (std::memory_order_relaxed);
    fillLastingReadings (empty);
    readings.publish (empty);
}

// [audio thread or decoder thread]
void LoudnessEngine::analyseBlock (const float* samples, std::size_t frames)
{
    if (frames == 0 || samples == nullptr)
        return;

    ActiveCall call (callsInside, ready);

    if (! call.entered() || ebuState == nullptr)
        return;

    const ActiveCall programmeCall (programmeCallsInside, programmeOpen);
    programmeInReach = programmeCall.entered();

    framesAnalysed.fetch_add (frames, std::memory_order_relaxed);

    if (const auto bad = countNonFinite (samples, frames * numChannels); bad != 0)
    {
        samplesReplaced.fetch_add (bad, std::memory_order_relaxed);
        measureReplacingNonFinite (samples, frames);
    }
    else
    {
        measure (samples, frames);
    }

    if (programmeInReach)   // otherwise changeProgramme() is publishing
        publishReadings();
}

// [audio thread]
void LoudnessEngine::measure (const float* samples, std::size_t frames)
{
    updateSamplePeaks (samples, frames);
    feedWindows (samples, frames);
    feedLibrary (samples, frames);

    if (windows.getSlicesCompleted() != integratedSlices)
    {
        integratedSlices = windows.getSlicesCompleted();
        updateIntegrated();
    }
}

// [audio thread] Feeds the SlidingLoudness in pieces that end where a slice does, so that every
// slice's energy is handed on, however many slices the block completes.
void LoudnessEngine::feedWindows (const float* samples, std::size_t frames)
{
    while (frames > 0)
    {
        const auto n = std::min (frames, (std::size_t) std::max<std::uint32_t> (1, windows.getFramesToSliceEnd()));
        const auto slicesBefore = windows.getSlicesCompleted();
        windows.add (samples, n);

        if (windows.getSlicesCompleted() != slicesBefore)
            completeSlice (windows.getLastSliceEnergy());

        samples += n * numChannels;
        frames -= n;
    }
}

// [audio thread]
void LoudnessEngine::completeSlice (double energy) noexcept
{
    sliceFifo.push (energy);
    slidingIntegration.addSlice (energy);

    if (programmeInReach)
        programme.addSlice (energy);
}

// [audio thread] libebur128 keeps the peaks of each channel over the frames of its latest call:
// the highest of them raise the log's peaks, the programme's and the last second's.
void LoudnessEngine::raiseSecondPeaks (std::uint64_t frames) noexcept
{
    double truePeak = 0.0, samplePeak = 0.0;

    for (unsigned int c = 0; c < numChannels; ++c)
    {
        double peak = 0.0;

        if (ebur128_prev_true_peak (ebuState.get(), c, &peak) == EBUR128_SUCCESS)
            truePeak = std::max (truePeak, peak);

        if (ebur128_prev_sample_peak (ebuState.get(), c, &peak) == EBUR128_SUCCESS)
            samplePeak = std::max (samplePeak, peak);
    }

    secondTruePeak.raiseTo (truePeak);
    secondSamplePeak.raiseTo (samplePeak);
    recentTruePeak.add (truePeak, frames);

    if (programmeInReach)
        programme.raiseTruePeak (truePeak);
}

// Readings that outlast a measurement. [audio thread, or while no call is inside the engine]
void LoudnessEngine::fillLastingReadings (LoudnessReadings& shown) const noexcept
{
    shown.integratedLast10Minutes = slidingIntegration.getIntegrated (IntegrationWindow::last10Minutes);
    shown.integratedLastHour = slidingIntegration.getIntegrated (IntegrationWindow::lastHour);
    shown.integratedLast24Hours = slidingIntegration.getIntegrated (IntegrationWindow::last24Hours);
    shown.programme = programme.getReadings();
}

// [audio thread] Measures the block piece by piece from a copy in which every sample that is
// not a finite number reads 0.0: the readings are those of the same audio with silence there.
void LoudnessEngine::measureReplacingNonFinite (const float* samples, std::size_t frames)
{
    const auto framesPerPiece = cleanCapacity / numChannels;

    while (frames > 0)
    {
        const auto n = std::min (frames, framesPerPiece);
        const auto count = n * numChannels;

        for (std::size_t i = 0; i < count; ++i)
            cleanBuffer[i] = isNonFinite (samples[i]) ? 0.0f : samples[i];

        measure (cleanBuffer.get(), n);
        samples += count;
        frames -= n;
    }
}

// [audio thread] Feeds libebur128 in pieces that end where the range falls due, so that
// they are read at the same places in the audio whatever the block sizes.
void LoudnessEngine::feedLibrary (const float* samples, std::size_t frames)
{
    while (frames > 0)
    {
        const auto dueIn = slowReadingFrames - framesSinceConstruction % slowReadingFrames;
        const auto n = (std::size_t) std::min ((std::uint64_t) frames, dueIn);

        if (ebur128_add_frames_float (ebuState.get(), samples, n) != EBUR128_SUCCESS)
            return;

        raiseSecondPeaks (n);
        framesSinceConstruction += n;
        samples += n * numChannels;
        frames -= n;

        if (n == dueIn)
            updateRange();
    }
}

// [audio thread] Publishes the readings after the block, each one empty until its window or
// gate has been filled: the windows move every step, the integrated loudness only when
// libebur128 completes a 100-ms block, the range every slowReadingFrames.
void LoudnessEngine::publishReadings() noexcept
{
    const auto steps = windows.getStepsCompleted();
    LoudnessReadings now;
    now.framesAnalysed = framesAnalysed.load (std::memory_order_relaxed);
    now.integrated = integrated;
    now.truePeak = readTruePeak();
    now.truePeakLastSecond = recentTruePeak.highestDb (floorLevel);
    fillLastingReadings (now);

    if (steps >= momentarySteps)
    {
        now.momentary = loudnessOf (windows.getMomentaryEnergy());
        now.maxMomentary = loudnessOf (windows.getMaxMomentaryEnergy());
    }

    if (steps >= shortTermSteps)
    {
        now.shortTerm = loudnessOf (windows.getShortTermEnergy());
        now.maxShortTerm = loudnessOf (windows.getMaxShortTermEnergy());
        now.loudnessRange = loudnessRange;
    }

    readings.publish (now);
}

// [audio thread] Raises the running maxima, which the panel takes and clears.
void LoudnessEngine::updateSamplePeaks (const float* samples, std::size_t frames)
{
    float peakA = 0.0f, peakB = 0.0f;

    if (numChannels == 1)
    {
        for (std::size_t i = 0; i < frames; ++i)
            peakA = std::max (peakA, std::abs (samples[i]));

        peakB = peakA;
    }
    else
    {
        for (std::size_t i = 0; i < frames; ++i)
        {
            const auto* frame = samples + i * numChannels;
            peakA = std::max (peakA, std::abs (frame[0]));
            peakB = std::max (peakB, std::abs (frame[1]));
        }
    }

    samplePeakLeft.raiseTo (peakA);
    samplePeakRight.raiseTo (peakB);
}

// [audio thread] libebur128 answers -HUGE_VAL until a block has passed both gates: empty until then.
void LoudnessEngine::updateIntegrated()
{
    double value = 0.0;

    if (ebur128_loudness_global (ebuState.get(), &value) == EBUR128_SUCCESS && std::isfinite (value))
        integrated = std::max (floorLevel, value);
}

// [audio thread]
void LoudnessEngine::updateRange()
{
    double range = 0.0;

    if (ebur128_loudness_range (ebuState.get(), &range) == EBUR128_SUCCESS)
        loudnessRange = finiteOr (range, 0.0);
}

// [audio thread] libebur128 keeps the highest true peak of each channel: reading it costs nothing.
std::optional<double> LoudnessEngine::readTruePeak() const noexcept
{
    double highest = 0.0;

    for (unsigned int c = 0; c < numChannels; ++c)
    {
        double peak = 0.0;

        if (ebur128_true_peak (ebuState.get(), c, &peak) == EBUR128_SUCCESS && peak > highest)
            highest = peak;
    }

    const auto level = highest > 0.0 ? 20.0 * std::log10 (highest) : floorLevel;
    return std::max (floorLevel, finiteOr (level, floorLevel));
}
