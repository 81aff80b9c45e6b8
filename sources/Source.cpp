#include "Source.h"

#include "metering/LoudnessEngine.h"

Source::Source()
    : engine (std::make_unique<LoudnessEngine>())
{
}

// Each kind stops its producer in its own destructor, before the engine goes here.
Source::~Source() = default;

SourceDescription Source::describe() const
{
    return SourceDescription { getKind(), getName(), targetKey, integrationWindow };
}

void Source::tick (double nowMs)
{
    const auto readings = engine->getReadings();
    signal.observe (nowMs, readings.framesAnalysed, engine->getSampleRate(), readings.momentary,
                    engine->getSamplesReplaced());

    SourceStatus next;
    next.kind = getKind();
    followFeed (nowMs, next);   // title, format, and a stream's own health
    next.stale = signal.isStale();
    next.silence = signal.isSilenceAlarmOn();
    next.alarms.set (AlarmKind::silence, next.silence);
    next.delivering = signal.isDelivering();
    next.logProblem = logProblem;

    // What the health line says, most urgent first: dead air, a device without signal, bad
    // samples replaced lately (unless the stream's own health is bad), the feed's own health.
    if (next.silence)
    {
        next.healthText = signal.getSilenceText();
        next.healthLevel = StreamHealth::Level::bad;
    }
    else if (next.kind == SourceKind::device && next.stale)
    {
        next.healthText = "No signal";
        next.healthLevel = StreamHealth::Level::bad;
    }
    else if (const auto replaced = signal.getRecentlyReplaced();
             replaced > 0 && next.healthLevel != StreamHealth::Level::bad)
    {
        next.healthText = juce::String (replaced) + (replaced == 1 ? " bad sample replaced" : " bad samples replaced");
        next.healthLevel = StreamHealth::Level::warning;
    }

    status = std::move (next);
}

void Source::resetMeasurement()
{
    engine->reset();
    restartWatch (juce::Time::getMillisecondCounterHiRes());
}

void Source::restartWatch (double nowMs)
{
    signal.restart (nowMs, engine->getFramesAnalysed(), engine->getSamplesReplaced());
}
