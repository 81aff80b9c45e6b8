#include "StreamSource.h"

#include "YouTubeResolution.h"
#include "YouTubeResolver.h"
#include "metering/LoudnessEngine.h"
#include "streams/DashStreamDecoder.h"
#include "streams/StreamDecoder.h"

namespace
{
    const juce::String dashMark = ".mpd";
}

StreamSource::StreamSource (const juce::String& urlToPlay, bool ffmpegAvailable)
    : url (urlToPlay), canPlay (ffmpegAvailable)
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    restartWatch (now);

    if (url.isNotEmpty())
        health.started (now);   // "Connecting..." from the start

    start();
}

StreamSource::~StreamSource()
{
    stop();   // the producer goes quiet before the engine is freed
}

void StreamSource::start()
{
    failureReported = false;

    if (! canPlay)
    {
        fail ("FFmpeg not available");
        return;
    }

    if (url.isEmpty())
    {
        state = State::waitingForUrl;
        return;
    }

    if (isYouTubeUrl (url))
    {
        // The source owns the resolution and ends it before it changes or goes away: the
        // completion never sees a source that is no longer waiting for it.
        state = State::resolving;
        titleMessage = "YouTube: resolving...";
        resolution = std::make_unique<YouTubeResolution> (url, [this] (const juce::String& mediaUrl,
                                                                       const juce::String& error)
        {
            finishResolution (mediaUrl, error);
        });
        return;
    }

    startDecoder (url);
}

void StreamSource::stop()
{
    // An unfinished resolution is ended and its outcome dropped.
    resolution.reset();

    if (decoder != nullptr)
    {
        decoder->stop();
        decoder.reset();
    }
}

void StreamSource::fail (const juce::String& why)
{
    state = State::failed;
    failure = why;
    titleMessage = why;
}

void StreamSource::finishResolution (const juce::String& mediaUrl, const juce::String& error)
{
    resolution.reset();

    if (mediaUrl.isEmpty())
    {
        fail (error);
        titleMessage = "YouTube error: " + error;
        return;
    }

    startDecoder (mediaUrl);
}

void StreamSource::startDecoder (const juce::String& mediaUrl)
{
    runEnded = false;

    if (mediaUrl.contains (dashMark))
        decoder = std::make_unique<DashStreamDecoder>();
    else
        decoder = std::make_unique<StreamDecoder>();

    decoder->setEngine (engine.get());
    decoder->start (mediaUrl.toStdString());
    state = State::playing;
}

void StreamSource::followFeed (double nowMs, SourceStatus& newStatus)
{
    if (url.isNotEmpty())
        followRun (nowMs);

    switch (state)
    {
        case State::waitingForUrl:
            newStatus.titleForm = SourceStatus::TitleForm::waitingForUrl;
            break;

        case State::playing:
            newStatus.titleForm = SourceStatus::TitleForm::stream;
            newStatus.title = url;   // a YouTube link as typed, not its media address
            break;

        case State::resolving:
        case State::failed:
            newStatus.titleForm = SourceStatus::TitleForm::message;
            newStatus.title = titleMessage;
            break;
    }

    if (decoder != nullptr)
    {
        newStatus.sampleRate = decoder->getSampleRate();
        newStatus.numChannels = decoder->getNumChannels();
    }

    if (url.isNotEmpty())
    {
        newStatus.healthText = health.getText (nowMs);
        newStatus.healthLevel = health.getLevel (nowMs);
        newStatus.reconnects = health.getReconnects();
    }
}

bool StreamSource::isMeantToPlay() const noexcept
{
    return url.isNotEmpty() && state != State::failed && ! health.isOver();
}

void StreamSource::followRun (double nowMs)
{
    if (state == State::resolving)
        return;   // still "Connecting..."

    if (decoder == nullptr)
    {
        // A link that could not be resolved, or no FFmpeg: nothing plays.
        if (state == State::failed && ! failureReported)
            health.finished (nowMs, StreamHealth::Ending::failedForGood, failure);

        failureReported = true;
        return;
    }

    // A live stream delivers a segment at a time: it plays while what came lasts.
    health.observe (nowMs, isDelivering());

    if (! runEnded && ! decoder->isThreadRunning())
    {
        runEnded = true;
        juce::String reason;
        const auto ending = decoder->getEnding (reason);
        health.finished (nowMs, ending, reason);
    }

    if (health.isReconnectDue (nowMs))
    {
        // The engine stays: the measurement goes on where it was, and the outage adds nothing.
        stop();
        start();
        health.started (nowMs);
    }
}
