/*
 * Holds the logic shared by every kind of source. tick reads the engine, feeds SignalWatch and
 * AlarmWatch, lets the kind fill in its feed details through followFeed, and builds a fresh
 * SourceStatus whose health line describeHealth then writes. Disabled alarms are applied both to
 * the watch and to the stored status, so switching an alarm off shows before the next tick.
 * resetMeasurement clears the engine and then restarts the signal watch from the engine's new
 * counts.
 */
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
    SourceDescription description;
    description.kind = getKind();
    description.name = getName();
    description.target = targetKey;
    description.integration = integrationWindow;
    description.disabledAlarms = disabledAlarms;
    description.tileReading = tileReading;
    return description;
}

const LoudnessTarget& Source::getTarget() const
{
    // An empty or unknown key falls back to the default preset, so this always returns a target.
    return LoudnessTarget::of (LoudnessTarget::presetWithKey (targetKey).value_or (LoudnessTarget::defaultPreset));
}

void Source::setDisabledAlarms (const AlarmSet& off)
{
    disabledAlarms = off;
    // Raised alarms are ended in the watch, then cleared in the current status, so getStatus
    // reflects the change at once.
    alarms.end (off);

    for (auto kind : AlarmKinds::all)
        if (off.contains (kind))
            status.alarms.set (kind, false);

    // The silence flag is derived from the alarm set, so it must be recomputed after alarms are
    // cleared.
    status.silence = status.alarms.contains (AlarmKind::silence);
}

void Source::tick (double nowMs)
{
    const auto readings = engine->getReadings();
    const auto sampleRate = engine->getSampleRate();
    signal.observe (nowMs, readings.framesAnalysed, sampleRate, engine->getSamplesReplaced());

    // The status is rebuilt from scratch each tick; logProblem is copied in so that it persists
    // across ticks.
    SourceStatus next;
    next.kind = getKind();
    followFeed (nowMs, next);   // title, format, and a stream's own health
    next.stale = signal.isStale();
    next.delivering = signal.isDelivering();
    next.logProblem = logProblem;

    AlarmWatch::Moment moment;
    moment.meantToPlay = isMeantToPlay();
    moment.delivering = next.delivering;
    moment.stale = next.stale;
    moment.framesAnalysed = readings.framesAnalysed;
    moment.sampleRate = sampleRate;
    moment.momentary = readings.momentary;
    moment.shortTerm = readings.shortTerm;
    moment.integratedLast10Minutes = readings.integratedLast10Minutes;
    moment.truePeakLastSecond = readings.truePeakLastSecond;
    alarms.observe (nowMs, moment, getTarget(), disabledAlarms);
    next.alarms = alarms.getActive();
    next.silence = next.alarms.contains (AlarmKind::silence);

    // This runs after followFeed, so it can keep the stream's own health text or override it.
    describeHealth (next);
    status = std::move (next);
}

// What the health line says, most urgent first: the alarms raised (a down stream's own health
// after them: what it does about it), a device without signal, bad samples replaced lately
// (unless the stream's own health is bad), the feed's own health.
void Source::describeHealth (SourceStatus& next) const
{
    // Raised alarms are joined with " | " in AlarmKinds::all order, and a down alarm is followed
    // by the stream's health text. The level is bad if any raised alarm is urgent, and warning
    // otherwise.
    if (! next.alarms.isEmpty())
    {
        juce::StringArray words;

        for (auto kind : AlarmKinds::all)
            if (next.alarms.contains (kind))
                words.add (alarms.textOf (kind));

        if (next.alarms.contains (AlarmKind::down) && next.healthText.isNotEmpty())
            words.add (next.healthText);

        bool urgent = false;

        for (auto kind : AlarmKinds::all)
            urgent = urgent || (next.alarms.contains (kind) && AlarmWatch::isUrgent (kind));

        next.healthText = words.joinIntoString (" | ");
        next.healthLevel = urgent ? StreamHealth::Level::bad : StreamHealth::Level::warning;
    }
    else if (next.kind == SourceKind::device && next.stale)
    {
        next.healthText = "No signal";
        next.healthLevel = StreamHealth::Level::bad;
    }
    else if (const auto replaced = signal.getRecentlyReplaced();
             replaced > 0 && next.healthLevel != StreamHealth::Level::bad)
    {
        // For example, 1 gives "1 bad sample replaced" and 3 gives "3 bad samples replaced". When
        // no branch applies, the text and level set by followFeed stay.
        next.healthText = juce::String (replaced) + (replaced == 1 ? " bad sample replaced" : " bad samples replaced");
        next.healthLevel = StreamHealth::Level::warning;
    }
}

void Source::resetMeasurement()
{
    engine->reset();
    // The engine is reset first, so the watch stores the counts the engine has after the reset;
    // otherwise the next observe would see a changed count.
    restartWatch (juce::Time::getMillisecondCounterHiRes());
}

void Source::restartWatch (double nowMs)
{
    signal.restart (nowMs, engine->getFramesAnalysed(), engine->getSamplesReplaced());
}
