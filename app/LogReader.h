#pragma once

#include "app/LoggedRows.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "metering/LoudnessEngine.h"

/** Reads the loudness log's day files that a range of time touches, for the reports.

    Files are opened read-only, beside a program that may be writing them (SQLite's WAL lets a
    reader see every committed second while the writer goes on). Each must hold the format this
    program knows (LogSchema::formatVersion, neither older nor newer) and be readable throughout,
    or the reading stops with an outcome that says which file and why. What is read is bounded:
    a second keeps at most mostSlicesPerSecond slices and implausible readings are dropped.
*/
class LogReader
{
public:
    enum class Status { ok, noData, damagedFile, unknownVersion };

    struct Outcome
    {
        Status status = Status::ok;
        juce::String detail;   // which file, and what is wrong with it
    };

    /** What a second can hold: ten slices of audio as it plays, but all the slices that arrived
        in it when audio comes in bursts (a live stream's segments, a stream sent faster than it
        plays), at most what the engine keeps for the log between two seconds. */
    static constexpr std::size_t mostSlicesPerSecond = LoudnessEngine::sliceFifoCapacity;

    /** Readings beyond these (dB, LUFS, LU) come from no measurement and count as no value. */
    static constexpr double lowestReading = -400.0, highestReading = 100.0;

    /** The files of [fromUtcMs, toUtcMs) in the folder. */
    LogReader (const juce::File& folder, juce::int64 fromUtcMs, juce::int64 toUtcMs);
    ~LogReader();

    /** Opens every file there is for the range, checks its format and reads its sources and
        programmes. noData when there is no file. */
    Outcome open();

    /** The sources logged in the range, by panel: the latest description of each. */
    const std::map<int, LoggedSource>& getSources() const noexcept    { return sources; }

    /** Programmes that overlap the range, in the order they started. */
    const std::vector<LoggedProgramme>& getProgrammes() const noexcept    { return programmes; }

    /** Calls back with every second of the range, in time and then panel order, for the panels
        wanted (all when none is given); noData when there was not one. */
    Outcome readSeconds (const std::vector<int>& panels, const std::function<void (const LoggedSecond&)>& onSecond);

private:
    struct DayFile;

    juce::File folder;
    juce::int64 fromUtcMs, toUtcMs;
    std::vector<std::unique_ptr<DayFile>> files;
    std::map<int, LoggedSource> sources;
    std::vector<LoggedProgramme> programmes;
};
