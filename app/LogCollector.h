#pragma once

#include "app/LogBatch.h"
#include "sources/Monitor.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>

/** Gathers what the loudness log writes, on the message thread: at every UTC second boundary
    one row for every source of the Monitor (written whether audio arrived or not), and the
    markers and programmes the Monitor's events make in between (an alarm's start and end
    among them); each second's batch goes to
    `deliver` (the LogWriter's queue), which must not wait.

    Each source is known by a key of its own for its whole life. Its frames of a second are the
    difference of the engine's frame count; the second is an outage when no audio covered any
    of it: nothing arrived in it and the audio measured before did not last into it (a live
    stream that delivers a segment at a time is not out between its segments).

    Seconds the message thread missed (a stall) get rows of their own, up to
    longestGapFilled of them: readings as at the end, without frames or slices, which all go
    to the last. A clock that steps back starts counting again from the new second.
    Create, poll and destroy on the message thread. */
class LogCollector : private Monitor::Listener,
                     private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 50;            // how late after a boundary a second is taken, at most
    static constexpr juce::int64 longestGapFilled = 60;  // missed seconds given rows of their own
    static constexpr juce::int64 msPerSecond = 1000;

    using Deliver = std::function<void (LogBatch)>;
    using Clock = std::function<juce::int64()>;          // UTC milliseconds since 1970

    LogCollector (Monitor& monitor, Deliver deliver, Clock utcNowMs = &juce::Time::currentTimeMillis);
    ~LogCollector() override;

    /** Polls the clock every pollIntervalMs from now on. */
    void start();

    /** Looks at the clock: at a new second, takes the seconds that ended and delivers them. */
    void poll();

    /** What the log stores of a source in the Monitor now. */
    static LogBatch::Source describe (const Monitor& monitor, const Source& source);

private:
    struct Logged
    {
        juce::int64 key = 0;
        std::uint64_t framesBefore = 0;   // the engine's count at the last boundary
        bool deliveringBefore = true;     // the audio measured lasted past the last boundary
        juce::String targetKey;
        LogBatch::Source described;       // as last described, for markers after it is gone
    };

    void timerCallback() override   { poll(); }
    void sourceAdded (Source&) override;
    void sourceReplacing (Source& old, Source& replacement) override;
    void sourceRemoving (Source&) override;
    void sourcesChanged() override;
    void measurementReset (Source&) override;
    void programmeStarted (Source&, const ProgrammeRecord&) override;
    void programmeStopped (Source&, const ProgrammeRecord&) override;
    void alarmStarted (Source&, AlarmKind) override;
    void alarmEnded (Source&, AlarmKind) override;

    void track (Source& source, const juce::String& why);
    void untrack (Source& source, const juce::String& why);
    void mark (Source& source, const char* kind, const juce::String& detail);
    LogBatch take (juce::int64 second, bool last);

    Monitor& monitor;
    const Deliver deliver;
    const Clock clock;
    std::map<const Source*, Logged> logged;
    std::vector<LogBatch::Marker> markers;         // since the last batch
    std::vector<LogBatch::Programme> programmes;   // since the last batch
    juce::int64 currentSecond = 0;
    juce::int64 nextKey = 1;

    JUCE_DECLARE_NON_COPYABLE (LogCollector)
};
