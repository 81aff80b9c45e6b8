#pragma once

#include "AlarmWatch.h"
#include "SignalWatch.h"
#include "SourceDescription.h"
#include "SourceStatus.h"

#include "metering/LoudnessTarget.h"

#include <juce_core/juce_core.h>

#include <memory>

class LoudnessEngine;

/** One measured source: what it is, its engine, whatever feeds that engine, and how it is
    doing. A DeviceSource is fed by an audio input device, a StreamSource by a stream decoder.

    The source owns its engine for its whole life and stops its producer before the engine goes,
    so a reader that holds the source may read the engine. tick() advances the source's watches
    (audio, bad samples, its alarms, a stream's health and reconnects) and remakes its status;
    it never waits. Create, tick and destroy on the message thread.
*/
class Source
{
public:
    virtual ~Source();

    /** The source as the user named it, with its loudness target. */
    SourceDescription describe() const;

    LoudnessEngine& getEngine() const noexcept   { return *engine; }

    /** Looks at the source now (`nowMs`: a monotonic clock) and remakes its status. */
    void tick (double nowMs);

    /** The status as of the last tick. */
    const SourceStatus& getStatus() const noexcept   { return status; }

    /** Stops the feed for good: on return its producer no longer touches the engine. */
    virtual void stop() = 0;

    /** Restarts the measurement: readings, maxima and watches start over; the feed goes on. */
    void resetMeasurement();

    /** The loudness target's key ("ebu-r128", ...); empty: none chosen. */
    const juce::String& getTargetKey() const noexcept   { return targetKey; }
    void setTargetKey (const juce::String& key)           { targetKey = key; }

    /** The loudness target's numbers for the key: the default preset's when none is chosen or
        the key is unknown. */
    const LoudnessTarget& getTarget() const;

    /** The alarms switched off for this source: they are never raised. */
    const AlarmSet& getDisabledAlarms() const noexcept   { return disabledAlarms; }

    /** Switches these alarms off (the others on); one that is raised ends at once, in the
        status too. Monitor::setAlarmEnabled is the one that announces it. */
    void setDisabledAlarms (const AlarmSet& off);

    /** The window the panel's integrated loudness is shown over: kept with the source, so that
        the session file keeps it. */
    IntegrationWindow getIntegrationWindow() const noexcept   { return integrationWindow; }
    void setIntegrationWindow (IntegrationWindow window) noexcept   { integrationWindow = window; }

    /** The reading the panel shows large as a compact tile: kept with the source, so that the
        session file keeps it. Monitor::setTileReading is the one that announces a change. */
    TileReading getTileReading() const noexcept   { return tileReading; }
    void setTileReading (TileReading reading) noexcept   { tileReading = reading; }

    /** Why the loudness log stopped, carried in every status from the next tick on. */
    void setLogProblem (const juce::String& problem)   { logProblem = problem; status.logProblem = problem; }

protected:
    Source();

    /** The name the user gave: a device name or a URL. */
    virtual juce::String getName() const = 0;
    virtual SourceKind getKind() const noexcept = 0;

    /** Fills in what only this kind knows: title, format, a stream's health. */
    virtual void followFeed (double nowMs, SourceStatus& newStatus) = 0;

    /** Watches the audio afresh from nowMs: the source counts as delivering until it has had
        time to. Each kind calls it when it starts its feed. */
    void restartWatch (double nowMs);

    /** True while the source should deliver audio, so that its lack is the down alarm: a device
        always; a stream unless it waits for a URL, ended on purpose or failed for good. */
    virtual bool isMeantToPlay() const noexcept   { return true; }

    /** True while the audio measured so far lasts until now (as of this tick): see SignalWatch. */
    bool isDelivering() const noexcept   { return signal.isDelivering(); }

    std::unique_ptr<LoudnessEngine> engine;

private:
    void describeHealth (SourceStatus& next) const;

    SignalWatch signal;
    AlarmWatch alarms;
    AlarmSet disabledAlarms;
    SourceStatus status;
    juce::String targetKey;
    IntegrationWindow integrationWindow = IntegrationWindow::sinceReset;
    TileReading tileReading = TileReading::shortTerm;
    juce::String logProblem;

    JUCE_DECLARE_NON_COPYABLE (Source)
};
