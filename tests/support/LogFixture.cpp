/*
 * Writes loudness log day files straight through SQLite for report tests. database() opens one
 * connection per UTC day, keyed by whole days since the epoch, and creates the schema and format
 * version when the file is new. The add methods insert through short-lived prepared statements and
 * throw std::runtime_error on any SQLite failure. steady() and outage() build the Second rows
 * those methods write. Connections stay open until close() or destruction.
 */
#include "support/LogFixture.h"

#include "app/IsoTime.h"
#include "app/LogDayFiles.h"
#include "app/LogSchema.h"
#include "app/LogSliceCodec.h"
#include "metering/GatedLoudness.h"

#include <sqlite3.h>

#include <cmath>
#include <stdexcept>

namespace testsupport
{
    namespace
    {
        constexpr int slicesPerSecond = 10;

        // SQLITE_DONE and SQLITE_ROW count as success, so step results can be passed in too.
        void check (sqlite3* db, int result)
        {
            if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
                throw std::runtime_error (std::string ("log fixture: ") + sqlite3_errmsg (db));
        }

        void bindReading (sqlite3_stmt* statement, int index, const std::optional<double>& value)
        {
            // Readings are stored as integers: the value times LogSchema::centiPerUnit, rounded
            // with halves away from zero. An empty optional is stored as NULL.
            if (value)
                sqlite3_bind_int64 (statement, index, std::llround (*value * LogSchema::centiPerUnit));
            else
                sqlite3_bind_null (statement, index);
        }

        // Owns one prepared statement and finalizes it when it goes out of scope, so each early
        // throw still releases it.
        struct Statement
        {
            Statement (sqlite3* db, const char* sql)    { check (db, sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr)); }
            ~Statement()                                { sqlite3_finalize (statement); }
            sqlite3_stmt* statement = nullptr;
        };
    }

    LogFixture::LogFixture (const juce::File& logFolder) : folder (logFolder)
    {
        folder.createDirectory();
    }

    LogFixture::~LogFixture()
    {
        close();
    }

    void LogFixture::close()
    {
        for (auto& [day, db] : databases)
            sqlite3_close (db);

        // Clearing the map makes a later database() call reopen the files.
        databases.clear();
    }

    juce::File LogFixture::fileOf (juce::int64 utcSeconds) const
    {
        return LogDayFiles::fileFor (folder, LogDayFiles::dayOf (utcSeconds));
    }

    sqlite3* LogFixture::database (juce::int64 utcSeconds)
    {
        // Integer division, so every second of one UTC day maps to the same key and the same
        // connection.
        const auto day = utcSeconds / IsoTime::secondsPerDay;

        if (const auto found = databases.find (day); found != databases.end())
            return found->second;

        sqlite3* db = nullptr;
        const auto file = fileOf (utcSeconds);
        // Tested before opening, because sqlite3_open creates a missing file.
        const auto isNew = ! file.existsAsFile();
        check (db, sqlite3_open (file.getFullPathName().toRawUTF8(), &db));
        // Stored before any further check, so close() releases the connection even when a later
        // step throws.
        databases[day] = db;
        check (db, sqlite3_exec (db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));

        if (isNew)
        {
            check (db, sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr));
            check (db, sqlite3_exec (db, LogSchema::createTables, nullptr, nullptr, nullptr));
            check (db, sqlite3_exec (db, ("PRAGMA user_version=" + std::to_string (LogSchema::formatVersion)).c_str(), nullptr, nullptr, nullptr));
            check (db, sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr));
        }

        return db;
    }

    void LogFixture::execute (juce::int64 utcSeconds, const std::string& sql)
    {
        auto* db = database (utcSeconds);
        check (db, sqlite3_exec (db, sql.c_str(), nullptr, nullptr, nullptr));
    }

    LogFixture::Second LogFixture::steady (double lufs, double truePeak)
    {
        Second second;
        second.momentary = second.shortTerm = second.integrated = lufs;
        second.loudnessRange = 0.0;
        second.truePeak = truePeak;
        second.samplePeak = truePeak - 0.5;
        // Ten equal slice energies of the given loudness; the sample peak is set 0.5 below the
        // true peak, so steady(-23, -1) gives -1 and -1.5.
        second.slices = LogSliceCodec::encode (std::vector<double> (slicesPerSecond, GatedLoudness::energyOf (lufs)));
        return second;
    }

    LogFixture::Second LogFixture::outage()
    {
        Second second;
        second.frames = 0;
        second.outage = true;
        // No readings are set, so every reading column gets NULL, and the empty slices are stored
        // as a zero-length blob.
        second.healthLevel = 2;
        second.health = "No audio";
        return second;
    }

    int LogFixture::addSource (juce::int64 utcSeconds, const Source& source)
    {
        auto* db = database (utcSeconds);
        Statement insert (db, "INSERT INTO sources (panel, kind, name, target_key, target_name, target_lufs,"
                              " target_tolerance_lu, target_true_peak_dbtp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        sqlite3_bind_int (insert.statement, 1, source.panel);
        sqlite3_bind_text (insert.statement, 2, source.kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text (insert.statement, 3, source.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text (insert.statement, 4, source.targetKey.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text (insert.statement, 5, source.targetName.c_str(), -1, SQLITE_TRANSIENT);
        bindReading (insert.statement, 6, source.targetLufs);
        bindReading (insert.statement, 7, source.toleranceLu);
        bindReading (insert.statement, 8, source.truePeakLimit);
        check (db, sqlite3_step (insert.statement));
        // The row id of this insert on this day's connection.
        return (int) sqlite3_last_insert_rowid (db);
    }

    void LogFixture::addSeconds (juce::int64 firstUtcSecond, int count, int sourceId, const Second& second)
    {
        auto* db = database (firstUtcSecond);
        {
            // Scoped so this statement is finalized before the text's id is looked up.
            Statement insertText (db, "INSERT OR IGNORE INTO texts (text) VALUES (?)");
            sqlite3_bind_text (insertText.statement, 1, second.health.c_str(), -1, SQLITE_TRANSIENT);
            check (db, sqlite3_step (insertText.statement));
        }

        // Reads the id of a row holding the health text, whether it was just inserted or was
        // already there.
        Statement text (db, "SELECT id FROM texts WHERE text = ?");
        sqlite3_bind_text (text.statement, 1, second.health.c_str(), -1, SQLITE_TRANSIENT);
        check (db, sqlite3_step (text.statement));
        const auto textId = sqlite3_column_int (text.statement, 0);

        // Every row goes into the file of firstUtcSecond, even when the run of seconds crosses
        // into the next UTC day.
        check (db, sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr));
        Statement insert (db, "INSERT INTO seconds (time, source, momentary, short_term, integrated, lra, true_peak,"
                              " sample_peak, frames, outage, health_level, health_text, slices)"
                              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

        for (int i = 0; i < count; ++i)
        {
            // Reset lets the single prepared insert run again; every parameter is bound afresh
            // below.
            sqlite3_reset (insert.statement);
            sqlite3_bind_int64 (insert.statement, 1, firstUtcSecond + i);
            sqlite3_bind_int (insert.statement, 2, sourceId);
            bindReading (insert.statement, 3, second.momentary);
            bindReading (insert.statement, 4, second.shortTerm);
            bindReading (insert.statement, 5, second.integrated);
            bindReading (insert.statement, 6, second.loudnessRange);
            bindReading (insert.statement, 7, second.truePeak);
            bindReading (insert.statement, 8, second.samplePeak);
            sqlite3_bind_int64 (insert.statement, 9, second.frames);
            sqlite3_bind_int (insert.statement, 10, second.outage ? 1 : 0);
            sqlite3_bind_int (insert.statement, 11, second.healthLevel);
            sqlite3_bind_int (insert.statement, 12, textId);

            if (second.slices.empty())
                sqlite3_bind_zeroblob (insert.statement, 13, 0);   // a null pointer would bind NULL
            else
                sqlite3_bind_blob (insert.statement, 13, second.slices.data(), (int) second.slices.size(), SQLITE_STATIC);

            check (db, sqlite3_step (insert.statement));
        }

        check (db, sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr));
    }

    void LogFixture::addProgramme (juce::int64 utcSeconds, int sourceId, const std::string& name,
                                   juce::int64 startMs, juce::int64 endMs, const std::string& verdict)
    {
        auto* db = database (utcSeconds);
        // The measured columns are left NULL; only the source, name, time span and verdict are
        // set.
        Statement insert (db, "INSERT INTO programmes (source, name, start_ms, end_ms, integrated, lra, max_true_peak,"
                              " max_short_term, verdict) VALUES (?, ?, ?, ?, NULL, NULL, NULL, NULL, ?)");
        sqlite3_bind_int (insert.statement, 1, sourceId);
        sqlite3_bind_text (insert.statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64 (insert.statement, 3, startMs);
        sqlite3_bind_int64 (insert.statement, 4, endMs);
        sqlite3_bind_text (insert.statement, 5, verdict.c_str(), -1, SQLITE_TRANSIENT);
        check (db, sqlite3_step (insert.statement));
    }
}
