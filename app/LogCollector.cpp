/*
 * Turns the Monitor's sources and events into one LogBatch for each UTC second that ends, handed
 * to `deliver`. The constructor tracks every source already present and then listens to the
 * Monitor. The timer's poll compares the clock's second with currentSecond and calls take for each
 * second that ended. Between boundaries the listener callbacks add markers and finished programmes
 * to pending lists, which take moves into the next batch. The `logged` map holds each source's
 * key, frame count and last description from track until untrack erases it.
 */
#include "app/LogCollector.h"

#include "app/LogSchema.h"
#include "app/LogSourceName.h"
#include "app/LogSourceReader.h"
#include "app/LogVerdict.h"
#include "metering/LoudnessEngine.h"
#include "metering/LoudnessTarget.h"

namespace
{

    // Rounds down rather than toward zero, so times before 1970 fall in the earlier second: 1500
    // ms gives 1, -1 ms gives -((1 + 999) / 1000) = -1, and -1001 ms gives -((1001 + 999) / 1000)
    // = -2.
    juce::int64 secondOf (juce::int64 utcMs)
    {
        return utcMs >= 0 ? utcMs / LogCollector::msPerSecond
                          : -((-utcMs + LogCollector::msPerSecond - 1) / LogCollector::msPerSecond);
    }

    /** "2026-12-14T09:30:00Z": a programme's name, the UTC time it started. */
    juce::String utcText (juce::int64 utcMs)
    {
        return juce::Time (utcMs).toISO8601 (false).upToFirstOccurrenceOf (".", false, false) + "Z";
    }
}

LogCollector::LogCollector (Monitor& m, Deliver d, Clock c)
    : monitor (m), deliver (std::move (d)), clock (std::move (c))
{
    // The second the collector starts in becomes its first row, taken once the clock reaches the
    // next second.
    currentSecond = secondOf (clock());

    // Each source already in the Monitor gets a key and a start marker, which travel with the
    // first batch.
    for (int i = 0; i < monitor.size(); ++i)
        track (*monitor.get (i), "logging began");

    monitor.addListener (this);
}

LogCollector::~LogCollector()
{
    stopTimer();
    monitor.removeListener (this);
}

void LogCollector::start()
{
    startTimer (pollIntervalMs);
}

LogBatch::Source LogCollector::describe (const Monitor& monitor, const Source& source)
{
    const auto description = source.describe();
    const auto& target = source.getTarget();
    LogBatch::Source described;
    described.panel = monitor.indexOf (source) + 1;
    described.kind = description.kind == SourceKind::stream ? "stream" : "device";
    described.name = LogSourceName::of (description);
    described.targetKey = target.key;
    described.targetName = target.name;
    described.targetLufs = target.loudness;
    described.targetToleranceLu = target.tolerance;
    described.targetTruePeakDbtp = target.truePeakLimit;
    return described;
}

void LogCollector::poll()
{
    const auto now = secondOf (clock());

    // When the clock steps back, currentSecond moves back with it and the check below returns, so
    // no row is delivered for the backward jump.
    if (now < currentSecond)
        currentSecond = now;

    if (now == currentSecond)
        return;

    // After a stall only the last longestGapFilled seconds get rows: with currentSecond 100 and
    // now 200, first is max(100, 140) = 140, so seconds 140 to 199 are taken and 100 to 139 get
    // none.
    const auto first = std::max (currentSecond, now - longestGapFilled);

    // Only second now - 1 is taken with last true, so it alone reads the engine's full row and
    // frame difference; earlier filled seconds carry only the current readings.
    for (auto second = first; second < now; ++second)
        deliver (take (second, second == now - 1));

    currentSecond = now;
}

LogBatch LogCollector::take (juce::int64 second, bool last)
{
    LogBatch batch;
    batch.utcSecond = second;
    batch.seconds.reserve (logged.size());

    for (int i = 0; i < monitor.size(); ++i)
    {
        auto& source = *monitor.get (i);
        // A source missing from the map gets a default entry here, with key 0 and framesBefore 0.
        auto& known = logged[&source];
        const auto& status = source.getStatus();
        auto& row = batch.seconds.emplace_back();
        row.key = known.key;
        // The description is refreshed every second and stored, so later markers for the source
        // carry its latest panel, name and target.
        row.source = known.described = describe (monitor, source);
        row.healthLevel = (int) status.healthLevel;
        row.healthText = status.healthText;

        if (last)
        {
            LogSourceReader::take (source.getEngine(), row);
            const auto frames = source.getEngine().getFramesAnalysed();
            // Frames are the counter's growth since the previous last row: 480000 then 528000
            // gives 48000.
            row.frames = (juce::int64) (frames - known.framesBefore);
            known.framesBefore = frames;
        }
        else
        {
            const auto readings = source.getEngine().getReadings();
            row.momentary = readings.momentary;
            row.shortTerm = readings.shortTerm;
            row.integrated = readings.integrated;
            row.loudnessRange = readings.loudnessRange;
        }

        // A second with no frames is an outage only when the audio was not delivering at the
        // previous boundary; frames 0 with deliveringBefore true is not one.
        row.outage = row.frames == 0 && ! known.deliveringBefore;

        // Updated only on last rows, so every filled second of a gap compares against the state at
        // the previous boundary.
        if (last)
            known.deliveringBefore = status.delivering;
    }

    // Markers and programmes go with the first batch after them.
    batch.markers = std::exchange (markers, {});
    // std::exchange leaves both pending lists empty, so each marker and programme goes out in one
    // batch only.
    batch.programmes = std::exchange (programmes, {});
    return batch;
}

void LogCollector::track (Source& source, const juce::String& why)
{
    auto& known = logged[&source];
    // Keys are never reused: a replacement or a re-added source gets a new key, and
    // LogDatabase::sourceRowFor then writes a new sources row for it.
    known.key = nextKey++;
    known.framesBefore = source.getEngine().getFramesAnalysed();
    // Starting as delivering keeps a source's first second from counting as an outage just because
    // no frames have come yet.
    known.deliveringBefore = true;
    known.targetKey = source.getTargetKey();
    known.described = describe (monitor, source);
    mark (source, LogSchema::markerSourceStart, why);
}

void LogCollector::untrack (Source& source, const juce::String& why)
{
    // The end marker is made before the erase, because mark ignores sources missing from `logged`.
    mark (source, LogSchema::markerSourceEnd, why);
    logged.erase (&source);
}

void LogCollector::mark (Source& source, const char* kind, const juce::String& detail)
{
    const auto known = logged.find (&source);

    // Events for a source that was never tracked are dropped.
    if (known == logged.end())
        return;

    // A source being removed may already be out of the Monitor; then its stored description is
    // used instead of a fresh one.
    if (monitor.indexOf (source) >= 0)
        known->second.described = describe (monitor, source);

    // The marker's time is the clock's millisecond at the event, not the second boundary.
    markers.push_back ({ known->second.key, known->second.described, clock(), kind, detail });
}

void LogCollector::sourceAdded (Source& source)
{
    track (source, "added");
}

void LogCollector::sourceReplacing (Source& old, Source& replacement)
{
    untrack (old, "replaced");
    // The old source's end marker goes into the pending list before the replacement's start
    // marker.
    track (replacement, "replacing another source");
}

void LogCollector::sourceRemoving (Source& source)
{
    untrack (source, "removed");
}

void LogCollector::sourcesChanged()
{
    // The notification carries no detail, so each source's target key is compared with the
    // remembered one, and only a changed key gets a target marker.
    for (int i = 0; i < monitor.size(); ++i)
    {
        auto& source = *monitor.get (i);
        const auto known = logged.find (&source);

        if (known != logged.end() && known->second.targetKey != source.getTargetKey())
        {
            known->second.targetKey = source.getTargetKey();
            mark (source, LogSchema::markerTarget, source.getTarget().key);
        }
    }
}

void LogCollector::measurementReset (Source& source)
{
    mark (source, LogSchema::markerReset, {});
}

void LogCollector::alarmStarted (Source& source, AlarmKind kind)
{
    mark (source, LogSchema::markerAlarmStart, AlarmKinds::keyOf (kind));
}

void LogCollector::alarmEnded (Source& source, AlarmKind kind)
{
    mark (source, LogSchema::markerAlarmEnd, AlarmKinds::keyOf (kind));
}

void LogCollector::programmeStarted (Source& source, const ProgrammeRecord& record)
{
    // The detail is the programme's start time as text, so a programme's start and stop markers
    // share the same detail and name.
    mark (source, LogSchema::markerProgrammeStart, utcText (record.startUtcMs));
}

void LogCollector::programmeStopped (Source& source, const ProgrammeRecord& record)
{
    mark (source, LogSchema::markerProgrammeStop, utcText (record.startUtcMs));

    const auto known = logged.find (&source);

    // A programme of an untracked source is not logged; mark above has already dropped its stop
    // marker.
    if (known == logged.end())
        return;

    LogBatch::Programme programme;
    programme.key = known->second.key;
    programme.source = known->second.described;
    programme.name = utcText (record.startUtcMs);
    programme.startMs = record.startUtcMs;
    programme.endMs = record.endUtcMs;
    programme.integrated = record.readings.integrated;
    programme.loudnessRange = record.readings.loudnessRange;
    programme.maxTruePeak = record.readings.maxTruePeak;
    programme.maxShortTerm = record.readings.maxShortTerm;
    // The verdict is judged against the target the source has when the programme stops.
    programme.verdict = LogVerdict::of (record.readings, source.getTarget());
    programmes.push_back (std::move (programme));
}
