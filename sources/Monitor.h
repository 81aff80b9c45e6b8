#pragma once

#include "AlarmKind.h"
#include "ProgrammeRecord.h"
#include "Source.h"
#include "SourceDescription.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

/** All measured sources, in their order, and their ticking: the one place the window, a
    headless run, the command line, a hand-over and the session file talk to.

    Sources are added at the end, replaced in place (a new source, so a new measurement, where
    the old one was) and removed; the others are never touched by that. Whoever shows a source
    holds the Source itself, never an index: a replaced or removed source is freed at once, so
    its holder lets go of it within the same call.

    Listeners hear of every change of the sources (added, replaced, removed, a target chosen) as
    it happens, and of every RESET and programme start and stop; a replaced or removed source is
    still valid while they hear of it. A programme still running when its source is replaced or
    removed is stopped first, so that whoever logs it hears of its end.

    Once started, a timer ticks every source tickHz times a second; tests call tick themselves.
    Create, use and destroy on the message thread.
*/
class Monitor : private juce::Timer
{
public:
    static constexpr int tickHz = 10;

    /** Hears of changes of the sources, on the message thread, within the call that made them. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void sourceAdded (Source&) {}
        virtual void sourceReplacing (Source& old, Source& replacement) { juce::ignoreUnused (old, replacement); }
        virtual void sourceRemoving (Source&) {}
        virtual void sourcesChanged() {}   // after any change, the target's included
        virtual void measurementReset (Source&) {}
        virtual void programmeStarted (Source& source, const ProgrammeRecord& record) { juce::ignoreUnused (source, record); }
        virtual void programmeStopped (Source& source, const ProgrammeRecord& record) { juce::ignoreUnused (source, record); }
        /** An alarm of the source was raised, or ended; heard once each, within the tick that
            saw it (an alarm switched off or a source removed ends its active alarms first). */
        virtual void alarmStarted (Source& source, AlarmKind kind) { juce::ignoreUnused (source, kind); }
        virtual void alarmEnded (Source& source, AlarmKind kind)   { juce::ignoreUnused (source, kind); }
    };

    void addListener (Listener* listener)      { listeners.add (listener); }
    void removeListener (Listener* listener)   { listeners.remove (listener); }

    /** Makes the one attempt of the run to bind FFmpeg: if it fails, streams stay unavailable. */
    Monitor();

    /** Binds FFmpeg with load and asks isLoaded whether streams can play (lets tests stand in
        for a machine without FFmpeg). */
    using FfmpegQuery = bool (*)();
    Monitor (FfmpegQuery load, FfmpegQuery isLoaded);

    ~Monitor() override;

    /** Appends a source; nullptr when there are SourceDescription::maxCount already or the
        description is not within its limits. */
    Source* add (const SourceDescription& description);

    /** Puts a new source in the place of `old`, which is stopped and freed; keeps the target
        unless the description names one, and the panel's integration window, alarms switched
        off and tile reading. Returns the new source (`old` if it is not here). */
    Source& replace (Source& old, const SourceDescription& description);

    /** Stops and frees the source; later sources move up by one. */
    void remove (Source& source);

    /** Chooses the source's loudness target (a preset's key). */
    void setTarget (Source& source, const juce::String& targetKey);

    /** Chooses the window a source's panel shows its integrated loudness over; a change is
        reported as sourcesChanged, so the session keeps it. */
    void setIntegrationWindow (Source& source, IntegrationWindow window);

    /** Chooses the reading the source's panel shows large as a compact tile; a change is
        reported as sourcesChanged, so the session keeps it. */
    void setTileReading (Source& source, TileReading reading);

    /** Switches one alarm of a source on or off; switched off, a raised one ends at once
        (alarmEnded). A change is reported as sourcesChanged, so the session keeps it. */
    void setAlarmEnabled (Source& source, AlarmKind kind, bool enabled);

    int size() const noexcept   { return (int) sources.size(); }
    Source* get (int index) const noexcept;
    int indexOf (const Source& source) const noexcept;   // -1 if not here

    /** Every source's description and target, in order. */
    std::vector<SourceDescription> describe() const;

    /** Restarts every source's measurement at once. */
    void resetAll();

    /** Restarts the source's measurement (its RESET). */
    void resetMeasurement (Source& source);

    /** Starts a programme of the source, or stops the one it runs. */
    void toggleProgramme (Source& source);

    bool isProgrammeRunning (const Source& source) const;

    /** Why the loudness log stopped, shown in every source's status from now on (empty: it
        writes, or is off). */
    void setLogProblem (const juce::String& problem);

    /** Ticks every source now. */
    void tick (double nowMs);

    /** Ticks every source tickHz times a second from now on, with the monotonic clock. */
    void startTicking();

    /** Names of the input devices of the default device type. Opens the default device for
        the duration of the call. */
    static juce::StringArray getInputDeviceNames();

private:
    std::unique_ptr<Source> makeSource (const SourceDescription& description);
    void stopProgrammeOf (Source& source);
    void announceAlarms (Source& source, const AlarmSet& before, const AlarmSet& after);
    void timerCallback() override;

    const FfmpegQuery ffmpegIsLoaded;
    std::vector<std::unique_ptr<Source>> sources;
    juce::ListenerList<Listener> listeners;
    std::map<const Source*, juce::int64> programmeStarts;   // UTC ms, of each source that runs a programme
    juce::String logProblem;

    JUCE_DECLARE_NON_COPYABLE (Monitor)
};
