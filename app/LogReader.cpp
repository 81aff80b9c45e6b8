/*
 * Reads, read-only, the loudness log's day files that a time range touches, for the reports.
 * open() walks the UTC days of the range. It skips days with no file or with a file still being
 * made, checks each file's format version, and loads its sources into a map by panel and its
 * overlapping programmes into a list; the opened files stay in files. readSeconds() needs open()
 * first and runs one query per kept file, handing each matching row to a callback. An unreadable
 * file or table ends either call with an outcome naming the file.
 */
#include "app/LogReader.h"

#include "app/IsoTime.h"
#include "app/LogDayFiles.h"
#include "app/LogSchema.h"
#include "app/LogSliceCodec.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr juce::int64 msPerSecond = 1000;
    constexpr auto sliceBytes = (std::size_t) LogSliceCodec::bytesPerSlice;
    constexpr int busyTimeoutMs = 2000;   // the writer's checkpoint may hold the file this long at worst

    /** Whole seconds at or after a time in milliseconds. */
    juce::int64 secondsFrom (juce::int64 ms)
    {
        // Rounds up to the next whole second: 1500 ms gives 2, 2000 ms gives 2 and 0 gives 0.
        return ms / msPerSecond + (ms % msPerSecond > 0 ? 1 : 0);
    }

    // A stored reading in LU or dB. NULL, or any column that is not an integer, gives no value. An
    // integer is in hundredths, so 2345 reads 23.45 and -7000 reads -70.0, and anything outside
    // lowestReading to highestReading is dropped as no measurement.
    std::optional<double> readingAt (sqlite3_stmt* statement, int column)
    {
        if (sqlite3_column_type (statement, column) != SQLITE_INTEGER)
            return std::nullopt;

        const auto value = (double) sqlite3_column_int64 (statement, column) / LogSchema::centiPerUnit;

        if (value < LogReader::lowestReading || value > LogReader::highestReading)
            return std::nullopt;

        return value;
    }

    std::string textAt (sqlite3_stmt* statement, int column)
    {
        const auto* text = sqlite3_column_text (statement, column);
        // Copies the byte count SQLite reports instead of stopping at a terminator, so text with
        // zero bytes inside stays whole; a NULL column gives an empty string.
        return text != nullptr ? std::string ((const char*) text, (std::size_t) sqlite3_column_bytes (statement, column)) : std::string();
    }

    /** A prepared statement, finalised when it goes. */
    struct Statement
    {
        // result keeps the return code of the prepare for the caller to check; the statement is
        // finalised even when preparing failed, which SQLite accepts for a null handle.
        Statement (sqlite3* db, const char* sql)   { result = sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr); }
        ~Statement()                               { sqlite3_finalize (statement); }

        sqlite3_stmt* statement = nullptr;
        int result = SQLITE_OK;
    };
}

// One opened day file; its handle is closed when the entry is destroyed, including on each early
// return from open() that never pushes it.
struct LogReader::DayFile
{
    juce::File file;
    sqlite3* db = nullptr;

    ~DayFile()    { sqlite3_close (db); }

    // Builds a damagedFile outcome that names the file and what was wrong, and adds SQLite's last
    // error message whenever a handle exists.
    Outcome problem (const juce::String& what) const
    {
        return { Status::damagedFile, file.getFullPathName() + " cannot be read: " + what
                                          + (db != nullptr ? juce::String (" (") + sqlite3_errmsg (db) + ")" : juce::String()) };
    }
};

LogReader::LogReader (const juce::File& logFolder, juce::int64 from, juce::int64 to)
    : folder (logFolder), fromUtcMs (from), toUtcMs (to)
{
}

LogReader::~LogReader() = default;

namespace
{
    // True when the schema holds no objects at all, so the writer has made the file but not yet
    // its tables; a failed query counts as not empty, which leaves the version check to report the
    // file.
    bool isEmptyDatabase (sqlite3* db)
    {
        Statement tables (db, "SELECT count(*) FROM sqlite_master");
        return tables.result == SQLITE_OK && sqlite3_step (tables.statement) == SQLITE_ROW
            && sqlite3_column_int (tables.statement, 0) == 0;
    }
}

LogReader::Outcome LogReader::open()
{
    // Days are whole UTC days since 1970 and the end is exclusive: from 0 to 86400000 ms covers
    // only day 0, since the last millisecond read is 86399999.
    const auto firstDay = fromUtcMs / msPerSecond / IsoTime::secondsPerDay;
    const auto lastDay = (toUtcMs - 1) / msPerSecond / IsoTime::secondsPerDay;

    for (auto day = firstDay; day <= lastDay; ++day)
    {
        const auto file = LogDayFiles::fileFor (folder, day);

        if (! file.existsAsFile())
            continue;

        auto dayFile = std::make_unique<DayFile>();
        dayFile->file = file;

        // Opened read-only, so reading never changes a file the writer may still be adding to.
        if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &dayFile->db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return dayFile->problem ("not an SQLite file");

        // When the file is briefly locked, SQLite waits up to busyTimeoutMs before it returns an
        // error.
        sqlite3_busy_timeout (dayFile->db, busyTimeoutMs);

        {
            Statement version (dayFile->db, "PRAGMA user_version");

            if (version.result != SQLITE_OK || sqlite3_step (version.statement) != SQLITE_ROW)
                return dayFile->problem ("not a loudness log");

            const auto found = sqlite3_column_int (version.statement, 0);

            // A file the program is only now making (at the start, or at midnight) has no
            // tables and no version yet: it holds nothing to report.
            if (found == 0 && isEmptyDatabase (dayFile->db))
                continue;

            // Both older and newer versions are refused, since the meaning of the columns is known
            // only for formatVersion.
            if (found != LogSchema::formatVersion)
                return { Status::unknownVersion, file.getFullPathName() + " is in log format " + juce::String (found)
                                                     + ", this program reads format " + juce::String (LogSchema::formatVersion) };
        }

        // Ordered by id, so when a panel's description changed during the day its latest row is
        // the one left in the map.
        Statement sourceRows (dayFile->db, "SELECT panel, kind, name, target_key, target_name, target_lufs,"
                                           " target_tolerance_lu, target_true_peak_dbtp FROM sources ORDER BY id");

        if (sourceRows.result != SQLITE_OK)
            return dayFile->problem ("no sources table");

        int step = SQLITE_ROW;

        while ((step = sqlite3_step (sourceRows.statement)) == SQLITE_ROW)
        {
            LoggedSource source;
            source.panel = sqlite3_column_int (sourceRows.statement, 0);
            source.kind = textAt (sourceRows.statement, 1);
            source.name = textAt (sourceRows.statement, 2);
            source.targetKey = textAt (sourceRows.statement, 3);
            source.targetName = textAt (sourceRows.statement, 4);
            // A missing or out-of-range target value becomes 0.0 instead of failing the file.
            source.targetLufs = readingAt (sourceRows.statement, 5).value_or (0.0);
            source.targetToleranceLu = readingAt (sourceRows.statement, 6).value_or (0.0);
            source.targetTruePeakDbtp = readingAt (sourceRows.statement, 7).value_or (0.0);

            // Rows with a panel below 1 are read but not kept; across days, a later file's row
            // replaces an earlier one for the same panel.
            if (source.panel >= 1)
                sources[source.panel] = source;
        }

        // The loop ends on SQLITE_DONE only when every row was read; any other code means SQLite
        // stopped partway.
        if (step != SQLITE_DONE)
            return dayFile->problem ("the sources table is damaged");

        // Keeps the programmes that overlap [from, to) in milliseconds: one that ends after the
        // start and starts before the end, so a programme running across either edge is included.
        Statement programmeRows (dayFile->db, "SELECT sources.panel, programmes.name, start_ms, end_ms, verdict"
                                              " FROM programmes JOIN sources ON sources.id = programmes.source"
                                              " WHERE end_ms > ?1 AND start_ms < ?2 ORDER BY start_ms");

        if (programmeRows.result != SQLITE_OK)
            return dayFile->problem ("no programmes table");

        sqlite3_bind_int64 (programmeRows.statement, 1, fromUtcMs);
        sqlite3_bind_int64 (programmeRows.statement, 2, toUtcMs);

        while ((step = sqlite3_step (programmeRows.statement)) == SQLITE_ROW)
        {
            LoggedProgramme programme;
            programme.panel = sqlite3_column_int (programmeRows.statement, 0);
            programme.name = textAt (programmeRows.statement, 1);
            programme.startMs = sqlite3_column_int64 (programmeRows.statement, 2);
            programme.endMs = sqlite3_column_int64 (programmeRows.statement, 3);
            programme.verdict = textAt (programmeRows.statement, 4);

            // A programme with no length, or with an end before its start, is left out.
            if (programme.endMs > programme.startMs)
                programmes.push_back (programme);
        }

        if (step != SQLITE_DONE)
            return dayFile->problem ("the programmes table is damaged");

        // Only a file that passed every check is kept for readSeconds().
        files.push_back (std::move (dayFile));
    }

    // Each file's rows come sorted, but programmes from several days must be merged; the stable
    // sort keeps day order for equal start times.
    std::stable_sort (programmes.begin(), programmes.end(),
                      [] (const LoggedProgramme& a, const LoggedProgramme& b) { return a.startMs < b.startMs; });

    // noData only when no file in the range had tables; a file whose tables hold no rows still
    // counts as data here.
    if (files.empty())
        return { Status::noData, "no loudness log from " + IsoTime::utcSeconds (fromUtcMs / msPerSecond) + " to "
                                     + IsoTime::utcSeconds (toUtcMs / msPerSecond) + " in " + folder.getFullPathName() };

    return {};
}

LogReader::Outcome LogReader::readSeconds (const std::vector<int>& panels, const std::function<void (const LoggedSecond&)>& onSecond)
{
    std::size_t count = 0;

    for (const auto& dayFile : files)
    {
        // One query per kept file, in day order, so across the whole range the callback sees
        // seconds in time order and then panel order.
        Statement rows (dayFile->db,
                        "SELECT seconds.time, sources.panel, momentary, short_term, integrated, lra, true_peak, sample_peak,"
                        " frames, outage, texts.text, slices"
                        " FROM seconds JOIN sources ON sources.id = seconds.source"
                        " LEFT JOIN texts ON texts.id = seconds.health_text"
                        " WHERE seconds.time >= ?1 AND seconds.time < ?2 ORDER BY seconds.time, sources.panel");

        if (rows.result != SQLITE_OK)
            return dayFile->problem ("no seconds table");

        // Both ends are rounded up to whole seconds: from 1500 to 5000 ms reads seconds 2, 3 and
        // 4.
        sqlite3_bind_int64 (rows.statement, 1, secondsFrom (fromUtcMs));
        sqlite3_bind_int64 (rows.statement, 2, secondsFrom (toUtcMs));

        // One LoggedSecond serves every row; each field is set again before the callback, so no
        // value carries over from the previous row.
        LoggedSecond second;
        int step = SQLITE_ROW;

        while ((step = sqlite3_step (rows.statement)) == SQLITE_ROW)
        {
            second.panel = sqlite3_column_int (rows.statement, 1);

            // An empty panel list means all panels; the filter runs before the other columns are
            // read.
            if (! panels.empty() && std::find (panels.begin(), panels.end(), second.panel) == panels.end())
                continue;

            second.time = sqlite3_column_int64 (rows.statement, 0);
            second.momentary = readingAt (rows.statement, 2);
            second.shortTerm = readingAt (rows.statement, 3);
            second.integrated = readingAt (rows.statement, 4);
            second.loudnessRange = readingAt (rows.statement, 5);
            second.truePeak = readingAt (rows.statement, 6);
            second.samplePeak = readingAt (rows.statement, 7);
            // A negative frame count reads as zero.
            second.frames = std::max<juce::int64> (0, sqlite3_column_int64 (rows.statement, 8));
            second.outage = sqlite3_column_int (rows.statement, 9) != 0;
            second.healthText = textAt (rows.statement, 10);

            // Slices come as a BLOB of two bytes a slice; anything else (text, an odd size, far too
            // many) is cut to what a second can hold.
            const auto isBlob = sqlite3_column_type (rows.statement, 11) == SQLITE_BLOB;
            second.slices = isBlob ? (const std::uint8_t*) sqlite3_column_blob (rows.statement, 11) : nullptr;
            // Cut to whole slices and to at most mostSlicesPerSecond of them: 21 bytes give 20,
            // which is ten slices. The pointer is SQLite's row buffer and is valid only until the
            // next step.
            second.sliceBytes = second.slices != nullptr
                                    ? std::min ((std::size_t) sqlite3_column_bytes (rows.statement, 11) / sliceBytes * sliceBytes,
                                               mostSlicesPerSecond * sliceBytes)
                                    : 0;

            onSecond (second);
            ++count;
        }

        if (step != SQLITE_DONE)
            return dayFile->problem ("the seconds table is damaged");
    }

    // count includes only rows handed to the callback, so a range whose rows all belong to other
    // panels gives noData.
    if (count == 0)
        return { Status::noData, "no logged seconds from " + IsoTime::utcSeconds (fromUtcMs / msPerSecond) + " to "
                                     + IsoTime::utcSeconds (toUtcMs / msPerSecond) + " for the sources asked for" };

    return {};
}
