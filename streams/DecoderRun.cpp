#include "streams/DecoderRun.h"

#include "metering/LoudnessEngine.h"
#include "streams/FfmpegChannelLayout.h"
#include "streams/StreamDecoder.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
    std::atomic<int> unfinishedRuns { 0 };

    bool isUsableFormat (int rate, int channels) noexcept
    {
        return rate >= AudioFormat::lowestSampleRate && rate <= AudioFormat::highestSampleRate && channels >= 1
            && channels <= ChannelLayout::mostChannels;
    }
}

DecoderRun::DecoderRun (LoudnessEngine* engineToFeed) : engine (engineToFeed)
{
    // A run that reconnects to an engine already measuring this format goes on with that measurement.
    if (engine != nullptr && engine->isReady())
    {
        preparedRate = engine->getSampleRate();
        preparedLayout = engine->getChannelLayout();
    }
}

DecoderRun::~DecoderRun() = default;

void DecoderRun::launch (const std::shared_ptr<DecoderRun>& run)
{
    ++unfinishedRuns;

    // Detached: nobody ever waits for this thread or kills it. It owns a share of the run, so
    // the run lives until both the decoder has let go of it and the thread has ended.
    std::thread ([run]
    {
        run->play();

        {
            const std::lock_guard<std::mutex> guard (run->wakeLock);
            run->finished = true;
        }

        run->wakeUp.notify_all();
        --unfinishedRuns;
    }).detach();
}

void DecoderRun::stop (const std::string& stoppedText)
{
    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        stopRequested = true;
    }

    wakeUp.notify_all();
    cancelBlockingWork();

    {
        // Waits for an engine call in progress (never a network wait), then detaches.
        const std::lock_guard<std::mutex> guard (engineLock);
        engine = nullptr;
    }

    const std::lock_guard<std::mutex> guard (statusLock);

    if (! isFinished() && ! statusFrozen)
    {
        status = stoppedText;
        phase = AudioStreamDecoder::Phase::stopped;
        statusFrozen = true;
    }
}

bool DecoderRun::isFinished() const
{
    return finished.load();
}

bool DecoderRun::waitUntilFinished (int milliseconds) const
{
    std::unique_lock<std::mutex> lock (wakeLock);
    return wakeUp.wait_for (lock, std::chrono::milliseconds (milliseconds), [this] { return finished.load(); });
}

int DecoderRun::interruptCallback (void* run)
{
    auto* r = static_cast<DecoderRun*> (run);
    return r != nullptr && (r->shouldStop() || r->shouldInterrupt()) ? 1 : 0;
}

bool DecoderRun::getDeclaredEnding (AudioStreamDecoder::Ending& ending) const
{
    const int declared = declaredEnding.load();

    if (declared < 0)
        return false;

    ending = (AudioStreamDecoder::Ending) declared;
    return true;
}

// [decoder thread]
void DecoderRun::endRun (AudioStreamDecoder::Ending ending, const std::string& text, AudioStreamDecoder::Phase newPhase)
{
    const std::lock_guard<std::mutex> guard (statusLock);

    if (statusFrozen)
        return;

    status = text;
    phase = newPhase;
    declaredEnding = (int) ending;
}

// [decoder thread]
bool DecoderRun::isAudioOverdue (double nowMs) const noexcept
{
    return isLive() && nowMs - lastAudioMs > audioOverdueMs;
}

int DecoderRun::countUnfinished() noexcept
{
    return unfinishedRuns.load();
}

std::string DecoderRun::getStatus() const
{
    const std::lock_guard<std::mutex> guard (statusLock);
    return status;
}

void DecoderRun::setStatus (const std::string& text, AudioStreamDecoder::Phase newPhase)
{
    const std::lock_guard<std::mutex> guard (statusLock);

    if (statusFrozen)
        return;

    status = text;
    phase = newPhase;
}

void DecoderRun::setStatus (const std::string& text)
{
    setStatus (text, phase.load());
}

// [decoder thread]
bool DecoderRun::waitUnlessStopped (int milliseconds)
{
    std::unique_lock<std::mutex> lock (wakeLock);
    return ! wakeUp.wait_for (lock, std::chrono::milliseconds (std::max (0, milliseconds)),
                              [this] { return stopRequested.load(); });
}

// [decoder thread]
void DecoderRun::whileAttached (const std::function<void()>& action)
{
    const std::lock_guard<std::mutex> guard (engineLock);

    if (engine != nullptr)
        action();
}

// [decoder thread]
bool DecoderRun::prepareEngine (int rate, const ChannelLayout& layout)
{
    if (! isUsableFormat (rate, layout.size()))
        return false;

    sampleRate.store (rate, std::memory_order_relaxed);
    numChannels.store (layout.size(), std::memory_order_relaxed);

    if (rate == preparedRate && layout == preparedLayout)
        return true;

    bool prepared = false;
    whileAttached ([&] { prepared = engine->prepare (rate, layout); });

    preparedRate = prepared ? rate : 0;
    preparedLayout = prepared ? layout : ChannelLayout();
    return prepared;
}

// [decoder thread]
bool DecoderRun::pushFrame (const AVFrame& frame)
{
    if (shouldStop() || frame.nb_samples <= 0)
        return false;

    const int rate = frame.sample_rate > 0 ? frame.sample_rate : preparedRate;
    const int channels = frame.ch_layout.nb_channels;
    const auto layout = channelLayoutOf (frame.ch_layout);

    // A layout holds at most ChannelLayout::mostChannels: a frame with more is not measured.
    if (layout.size() != channels || ! prepareEngine (rate, layout))
        return false;

    if (! convertFrameToInterleaved (&frame, channels, scratch))
        return false;

    const auto frames = (std::size_t) frame.nb_samples;

    if (! isLive() && ! waitUntilDue (rate))
        return false;

    whileAttached ([&] { engine->analyseBlock (scratch.data(), frames); });
    pacer.noteFrames (frames);
    lastAudioMs = juce::Time::getMillisecondCounterHiRes();
    return ! shouldStop();
}

// [decoder thread] Waits, outside the engine lock so that a stop is never kept waiting,
// until the next frame of a stream with an end is due.
bool DecoderRun::waitUntilDue (int rate)
{
    if (! pacer.isStarted())
        pacer.start (juce::Time::getMillisecondCounterHiRes(), rate);
    else
        pacer.changeRate (rate);

    for (;;)
    {
        const auto waitMs = pacer.msUntilDue (juce::Time::getMillisecondCounterHiRes());

        if (waitMs <= 0.0)
            return ! shouldStop();

        if (! waitUnlessStopped ((int) std::ceil (waitMs)))
            return false;
    }
}
