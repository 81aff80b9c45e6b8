/*
 * Owns the sources as unique pointers in their order and is the one path through which they are
 * made, swapped, removed and reconfigured, with listener calls after each change. Alarm changes
 * are found by comparing a source's AlarmSet before and after whatever can move it and are
 * announced per kind. Running programmes live as start times keyed by the source's address, which
 * is why a source leaves that map before it is freed.
 */
#include "Monitor.h"

#include "DeviceSource.h"
#include "StreamSource.h"
#include "metering/LoudnessEngine.h"
#include "streams/FfmpegLibrary.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
    constexpr int inputChannelsToList = 2;
}

Monitor::Monitor()
    : Monitor (&FfmpegLibrary::load, &FfmpegLibrary::isLoaded)
{
}

Monitor::Monitor (FfmpegQuery load, FfmpegQuery isLoaded)
    : ffmpegIsLoaded (isLoaded)
{
    // The only attempt: whether streams can play is settled here for the whole run.
    load();
}

Monitor::~Monitor()
{
    // Stopping the timer first means no timerCallback can tick sources while they are being freed.
    stopTimer();

    // Each source stops its producer before its engine goes.
    sources.clear();
}

std::unique_ptr<Source> Monitor::makeSource (const SourceDescription& description)
{
    std::unique_ptr<Source> source;

    // Any kind but device makes a stream, and ffmpegIsLoaded is asked anew for each one.
    if (description.kind == SourceKind::device)
        source = std::make_unique<DeviceSource> (description.name);
    else
        source = std::make_unique<StreamSource> (description.name, ffmpegIsLoaded());

    source->setTargetKey (description.target);
    source->setIntegrationWindow (description.integration);
    source->setDisabledAlarms (description.disabledAlarms);
    source->setTileReading (description.tileReading);
    source->setLogProblem (logProblem);
    // Every setting, the log problem included, is applied before this first tick.
    source->tick (juce::Time::getMillisecondCounterHiRes());   // a status from the start
    return source;
}

Source* Monitor::add (const SourceDescription& description)
{
    // Checked before anything is made, so a refused add opens no device or stream.
    if (size() >= SourceDescription::maxCount || ! description.isWithinLimits())
        return nullptr;

    sources.push_back (makeSource (description));
    auto& added = *sources.back();
    listeners.call ([&] (Listener& l) { l.sourceAdded (added); });
    listeners.call ([] (Listener& l) { l.sourcesChanged(); });
    return &added;
}

Source& Monitor::replace (Source& old, const SourceDescription& description)
{
    const auto index = indexOf (old);

    if (index < 0 || ! description.isWithinLimits())
        return old;

    auto chosen = description;

    if (chosen.target.isEmpty())
        chosen.target = old.getTargetKey();

    // Only the target can come from the description, and only when it names one.
    chosen.integration = old.getIntegrationWindow();   // a panel keeps its choices for its next source
    chosen.disabledAlarms = old.getDisabledAlarms();
    chosen.tileReading = old.getTileReading();

    // The old source goes first: a device it holds is free for the new one to open. Until the
    // listeners have let go of it, it is only stopped, not freed.
    stopProgrammeOf (old);
    announceAlarms (old, old.getStatus().alarms, {});
    // Moving ownership out keeps the old source alive until sourceReplacing has been heard with
    // both sources valid.
    auto previous = std::move (sources[(size_t) index]);
    // Stopped before makeSource, so a device it holds can be opened by the replacement.
    previous->stop();
    sources[(size_t) index] = makeSource (chosen);
    auto& replacement = *sources[(size_t) index];
    listeners.call ([&] (Listener& l) { l.sourceReplacing (*previous, replacement); });
    previous.reset();
    listeners.call ([] (Listener& l) { l.sourcesChanged(); });
    return replacement;
}

void Monitor::remove (Source& source)
{
    const auto index = indexOf (source);

    if (index < 0)
        return;

    stopProgrammeOf (source);
    announceAlarms (source, source.getStatus().alarms, {});
    // Listeners hear sourceRemoving while the source is valid; erase then frees it and later
    // indices drop by one.
    listeners.call ([&] (Listener& l) { l.sourceRemoving (source); });
    sources.erase (sources.begin() + index);
    listeners.call ([] (Listener& l) { l.sourcesChanged(); });
}

void Monitor::setTarget (Source& source, const juce::String& targetKey)
{
    // An unknown source or an unchanged key returns without sourcesChanged.
    if (indexOf (source) < 0 || source.getTargetKey() == targetKey)
        return;

    source.setTargetKey (targetKey);
    listeners.call ([] (Listener& l) { l.sourcesChanged(); });
}

void Monitor::setIntegrationWindow (Source& source, IntegrationWindow window)
{
    if (indexOf (source) < 0 || source.getIntegrationWindow() == window)
        return;

    source.setIntegrationWindow (window);
    listeners.call ([] (Listener& l) { l.sourcesChanged(); });
}

void Monitor::setTileReading (Source& source, TileReading reading)
{
    if (indexOf (source) < 0 || source.getTileReading() == reading)
        return;

    source.setTileReading (reading);
    listeners.call ([] (Listener& l) { l.sourcesChanged(); });
}

void Monitor::setAlarmEnabled (Source& source, AlarmKind kind, bool enabled)
{
    auto off = source.getDisabledAlarms();

    // Returns when nothing would change: enabling a kind not in off, or disabling one already in
    // it.
    if (indexOf (source) < 0 || off.contains (kind) != enabled)
        return;

    off.set (kind, ! enabled);
    // Alarms the status gains or loses across setDisabledAlarms are announced now, since the next
    // tick compares from the new status and would not see them.
    const auto before = source.getStatus().alarms;
    source.setDisabledAlarms (off);
    announceAlarms (source, before, source.getStatus().alarms);
    listeners.call ([] (Listener& l) { l.sourcesChanged(); });
}

Source* Monitor::get (int index) const noexcept
{
    // isPositiveAndBelow rejects negative indices as well as those at or past the end.
    return juce::isPositiveAndBelow (index, sources.size()) ? sources[(size_t) index].get() : nullptr;
}

int Monitor::indexOf (const Source& source) const noexcept
{
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].get() == &source)
            return (int) i;

    return -1;
}

std::vector<SourceDescription> Monitor::describe() const
{
    std::vector<SourceDescription> descriptions;

    for (const auto& source : sources)
        descriptions.push_back (source->describe());

    return descriptions;
}

void Monitor::resetAll()
{
    // Nothing here may take long per source: a reset of a full wall must not stall the window.
    for (const auto& source : sources)
        resetMeasurement (*source);
}

void Monitor::resetMeasurement (Source& source)
{
    if (indexOf (source) < 0)
        return;

    source.resetMeasurement();
    listeners.call ([&] (Listener& l) { l.measurementReset (source); });
}

void Monitor::toggleProgramme (Source& source)
{
    if (indexOf (source) < 0)
        return;

    if (isProgrammeRunning (source))
        return stopProgrammeOf (source);

    ProgrammeRecord record;
    // The record uses UTC wall-clock ms, unlike the monotonic time of the ticks.
    record.startUtcMs = juce::Time::currentTimeMillis();
    source.getEngine().startProgramme();
    record.readings.running = true;
    // Only the start is kept; the readings come from the engine when it stops.
    programmeStarts[&source] = record.startUtcMs;
    listeners.call ([&] (Listener& l) { l.programmeStarted (source, record); });
}

bool Monitor::isProgrammeRunning (const Source& source) const
{
    return programmeStarts.count (&source) > 0;
}

void Monitor::stopProgrammeOf (Source& source)
{
    const auto running = programmeStarts.find (&source);

    if (running == programmeStarts.end())
        return;

    ProgrammeRecord record;
    record.startUtcMs = running->second;
    record.endUtcMs = juce::Time::currentTimeMillis();
    record.readings = source.getEngine().stopProgramme();
    // Erased before listeners hear, so isProgrammeRunning is already false for them.
    programmeStarts.erase (running);
    listeners.call ([&] (Listener& l) { l.programmeStopped (source, record); });
}

void Monitor::setLogProblem (const juce::String& problem)
{
    // Kept so that sources made later get it in makeSource.
    logProblem = problem;

    for (const auto& source : sources)
        source->setLogProblem (problem);
}

void Monitor::tick (double nowMs)
{
    for (const auto& source : sources)
    {
        // Comparing each source's alarms around its own tick makes alarmStarted and alarmEnded
        // fire within the tick that changed them.
        const auto before = source->getStatus().alarms;
        source->tick (nowMs);
        announceAlarms (*source, before, source->getStatus().alarms);
    }
}

void Monitor::announceAlarms (Source& source, const AlarmSet& before, const AlarmSet& after)
{
    for (auto kind : AlarmKinds::all)
    {
        // A kind in both sets or in neither is silent; an empty after ends every active alarm.
        if (after.contains (kind) && ! before.contains (kind))
            listeners.call ([&] (Listener& l) { l.alarmStarted (source, kind); });
        else if (before.contains (kind) && ! after.contains (kind))
            listeners.call ([&] (Listener& l) { l.alarmEnded (source, kind); });
    }
}

void Monitor::startTicking()
{
    startTimerHz (tickHz);
}

void Monitor::timerCallback()
{
    // getMillisecondCounterHiRes is the monotonic clock the alarm delays are timed against.
    tick (juce::Time::getMillisecondCounterHiRes());
}

juce::StringArray Monitor::getInputDeviceNames()
{
    juce::StringArray names;
    // A temporary manager opens the default device with two inputs so a device type is current; it
    // closes when the call returns.
    juce::AudioDeviceManager manager;
    manager.initialiseWithDefaultDevices (inputChannelsToList, 0);

    if (auto* type = manager.getCurrentDeviceTypeObject())
        names.addArray (type->getDeviceNames (true));

    return names;
}
