#include "streams/DecoderRun.h"

#include "metering/LoudnessEngine.h"
#include "streams/FfmpegChannelLayout.h"
#include "streams/StreamDecoder.h"

#include <chrono>
#include <thread>

namespace
{
    constexpr int queuePollMs = 5;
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

void DecoderRun::stop (const std::string& stoppedText, int stoppedState)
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
        state = stoppedState;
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
void DecoderRun::endRun (AudioStreamDecoder::Ending ending, const std::string& text, int newState)
{
    const std::lock_guard<std::mutex> guard (statusLock);

    if (statusFrozen)
        return;

    status = text;
    state = newState;
    declaredEnding = (int) ending;
}

// [decoder thread]
bool DecoderRun::isAudioOverdue (double nowMs)
{
    if (! isLive() || nowMs - lastAudioMs <= audioOverdueMs)
        return false;

    // Audio still waiting in the queue is being measured: the source is not silent yet.
    bool queued = false;
    whileAttached ([&] { queued = engine->getQueuedSamples() > 0; });

    if (queued)
        lastAudioMs = nowMs;

    return ! queued;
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

void DecoderRun::setStatus (const std::string& text, int newState)
{
    const std::lock_guard<std::mutex> guard (statusLock);

    if (statusFrozen)
        return;

    status = text;
    state = newState;
}

void DecoderRun::setStatus (const std::string& text)
{
    setStatus (text, state.load());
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

    if (! waitForRoomInQueue (frames * (std::size_t) channels))
        return false;

    whileAttached ([&] { engine->pushSamples (scratch.data(), frames); });
    lastAudioMs = juce::Time::getMillisecondCounterHiRes();
    return ! shouldStop();
}

// [decoder thread]
bool DecoderRun::waitForRoomInQueue (std::size_t samples)
{
    // The panel drains the queue in real time while a file or a fast server delivers faster:
    // waiting here instead of letting the queue drop whole blocks keeps every sample measured.
    constexpr auto usableCapacity = LoudnessEngine::queueCapacity - 1;

    if (samples > usableCapacity)
        return true;   // the engine drops a block this large whatever happens

    for (;;)
    {
        bool attached = false, ready = false, room = false;

        whileAttached ([&]
        {
            attached = true;
            ready = engine->isReady();
            room = usableCapacity - engine->getQueuedSamples() >= samples;
        });

        if (! attached || shouldStop())
            return false;

        if (room || ! ready)
            return true;

        if (! waitUnlessStopped (queuePollMs))
            return false;
    }
}
