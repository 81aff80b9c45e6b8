/*
 * Writes LogBatch rows into one SQLite day file. open makes the connection and checks an existing
 * file with quick_check and user_version. A file that fails is moved aside and replaced with a new
 * one, and a fresh file gets WAL mode, its tables and its version before the six reused statements
 * are prepared. write wraps writeRows in BEGIN IMMEDIATE and COMMIT; writeRows inserts markers,
 * seconds and programmes, turning sources and health texts into row ids through sourceRowFor and
 * textRowFor, which cache ids and insert on a miss. The first failed step is kept in `failure`,
 * which rolls back the whole batch and restores both caches.
 */
#include "app/LogDatabase.h"

#include "app/LogDayFiles.h"
#include "app/LogSchema.h"
#include "app/LogSliceCodec.h"

#include <sqlite3.h>

#include <cmath>

namespace
{
    constexpr const char* quickCheckPassed = "ok";

    // Readings are stored as integers scaled by LogSchema::centiPerUnit, rounded to the nearest
    // whole step with halves away from zero, as std::llround does.
    juce::int64 centi (double value)   { return (juce::int64) std::llround (value * LogSchema::centiPerUnit); }

    LogOutcome outcomeOf (int code, const juce::String& detail)
    {
        // Masking with 0xff reduces an extended result code to its primary code, so any
        // SQLITE_READONLY_* variant maps as SQLITE_READONLY and any SQLITE_IOERR_* as failed.
        switch (code & 0xff)
        {
            case SQLITE_OK:
            case SQLITE_DONE:
            // The success codes give the empty outcome, which open and write treat as ok.
            case SQLITE_ROW:      return {};
            case SQLITE_FULL:     return { LogOutcome::Kind::diskFull, detail };
            case SQLITE_READONLY:
            case SQLITE_CANTOPEN:
            case SQLITE_PERM:
            case SQLITE_AUTH:     return { LogOutcome::Kind::unwritable, detail };
            default:              return { LogOutcome::Kind::failed, detail };
        }
    }

    /** Runs SQL that returns nothing to read. */
    int execute (sqlite3* db, const char* sql)
    {
        return sqlite3_exec (db, sql, nullptr, nullptr, nullptr);
    }

    /** The first column of the first row of a query, as text; empty when there is none. */
    std::optional<juce::String> firstText (sqlite3* db, const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        std::optional<juce::String> text;

        // A query that fails to prepare or returns no row leaves the optional empty;
        // sqlite3_finalize on a null statement does nothing.
        if (sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step (statement) == SQLITE_ROW)
            text = juce::String::fromUTF8 ((const char*) sqlite3_column_text (statement, 0));

        sqlite3_finalize (statement);
        return text;
    }

    /** True when the file is an SQLite database of this format that passes the quick check. */
    bool isSound (sqlite3* db)
    {
        return firstText (db, "PRAGMA quick_check") == juce::String (quickCheckPassed)
            && firstText (db, "PRAGMA user_version") == juce::String (LogSchema::formatVersion);
    }

    /** Renames the damaged file, and its write-ahead log and index, aside under a free name. */
    bool moveAside (const juce::File& file)
    {
        const auto aside = LogDayFiles::asideFor (file);

        // Each companion is moved to the aside name plus the same suffix so it stays paired with
        // its database; only the main file's move decides the result.
        for (const char* companion : { "-wal", "-shm" })
        {
            const auto part = file.getSiblingFile (file.getFileName() + companion);

            if (part.existsAsFile())
                part.moveFileTo (aside.getSiblingFile (aside.getFileName() + companion));
        }

        return file.moveFileTo (aside);
    }

    sqlite3* openHandle (const juce::File& file, int& code)
    {
        sqlite3* db = nullptr;
        // SQLITE_OPEN_CREATE makes an empty file when none exists, and open then treats it as
        // fresh.
        code = sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);

        // A file on a read-only disk opens read-only without a word: that is unwritable too.
        if (code == SQLITE_OK && sqlite3_db_readonly (db, "main") == 1)
            code = SQLITE_READONLY;

        if (code != SQLITE_OK)
        {
            // sqlite3_open_v2 can hand back a handle even when it fails, and that handle still has
            // to be closed; closing a null handle does nothing.
            sqlite3_close (db);
            return nullptr;
        }

        sqlite3_busy_timeout (db, LogDatabase::busyTimeoutMs);
        return db;
    }
}

/** A prepared statement, bound and stepped once per row. */
struct LogDatabase::Statement
{
    Statement (sqlite3* db, const char* sql, int& code)   { code = sqlite3_prepare_v2 (db, sql, -1, &handle, nullptr); }
    ~Statement()                                          { sqlite3_finalize (handle); }

    void bind (int index, juce::int64 value)             { sqlite3_bind_int64 (handle, index, value); }
    void bind (int index, const juce::String& text)      { sqlite3_bind_text (handle, index, text.toRawUTF8(), -1, SQLITE_TRANSIENT); }
    void bindCenti (int index, std::optional<double> v)  { v.has_value() ? sqlite3_bind_int64 (handle, index, centi (*v)) : sqlite3_bind_null (handle, index); }
    void bindBlob (int index, const std::vector<std::uint8_t>& bytes)
    {
        // An empty BLOB, not NULL: the column is NOT NULL.
        sqlite3_bind_blob (handle, index, bytes.empty() ? "" : (const void*) bytes.data(), (int) bytes.size(), SQLITE_TRANSIENT);
    }

    /** Steps once and makes the statement ready for the next row; the SQLite result code. */
    int run()
    {
        const auto code = sqlite3_step (handle);
        sqlite3_reset (handle);
        sqlite3_clear_bindings (handle);
        return code;
    }

    sqlite3_stmt* handle = nullptr;
};

std::unique_ptr<LogDatabase> LogDatabase::open (const juce::File& file, LogOutcome& outcome)
{
    const auto existed = file.existsAsFile();
    bool movedAside = false;
    int code = SQLITE_OK;
    auto* db = openHandle (file, code);

    // Only a file that existed before the open is checked.
    if (db != nullptr && existed && ! isSound (db))
    {
        sqlite3_close (db);
        db = nullptr;

        if (! moveAside (file))
        {
            outcome = { LogOutcome::Kind::unwritable, "cannot move the damaged " + file.getFullPathName() + " aside" };
            return nullptr;
        }

        movedAside = true;
        // The path is free again after the move, so this makes a new empty file.
        db = openHandle (file, code);
    }

    if (db == nullptr)
    {
        // SQLITE_OK is mapped to SQLITE_CANTOPEN so that a null handle never reports success.
        outcome = outcomeOf (code == SQLITE_OK ? SQLITE_CANTOPEN : code,
                             file.getFullPathName() + ": " + sqlite3_errstr (code));
        return nullptr;
    }

    std::unique_ptr<LogDatabase> database (new LogDatabase (db));
    database->movedAside = movedAside;

    // A new file gets its tables and version in one transaction: a reader never sees half.
    const bool fresh = firstText (db, "PRAGMA user_version") == juce::String ("0");
    const auto made = execute (db, "PRAGMA journal_mode=WAL");
    // Each step runs only after the previous one succeeded, so `created` ends up holding the first
    // failing code.
    const auto setUp = made != SQLITE_OK ? made : execute (db, "PRAGMA synchronous=NORMAL");
    auto created = setUp;

    if (created == SQLITE_OK && fresh)
    {
        const auto sql = juce::String ("BEGIN IMMEDIATE;") + LogSchema::createTables + "PRAGMA user_version="
                       + juce::String (LogSchema::formatVersion) + ";COMMIT;";
        created = execute (db, sql.toRawUTF8());

        // sqlite3_exec stops at the first failing statement, and the ROLLBACK undoes whatever part
        // of the setup ran before it.
        if (created != SQLITE_OK)
            execute (db, "ROLLBACK");
    }

    outcome = created != SQLITE_OK ? database->lastOutcome ("cannot set up " + file.getFullPathName())
                                   : database->prepareStatements();
    // Returning nullptr destroys `database`, which closes the connection.
    return outcome.ok() ? std::move (database) : nullptr;
}

LogDatabase::LogDatabase (sqlite3* handle)
    : db (handle)
{
}

LogDatabase::~LogDatabase()
{
    // The statements go before the connection they belong to.
    insertSource.reset();
    insertText.reset();
    selectText.reset();
    insertSecond.reset();
    insertMarker.reset();
    insertProgramme.reset();
    sqlite3_close (db);
}

LogOutcome LogDatabase::prepareStatements()
{
    int code = SQLITE_OK;
    // Once one prepare fails, the later statements stay unprepared and `code` keeps the first
    // failure.
    const auto prepare = [&] (std::unique_ptr<Statement>& statement, const char* sql)
    {
        if (code == SQLITE_OK)
            statement = std::make_unique<Statement> (db, sql, code);
    };

    prepare (insertSource, "INSERT INTO sources (panel, kind, name, target_key, target_name, target_lufs,"
                           " target_tolerance_lu, target_true_peak_dbtp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // OR IGNORE keeps each text once: for a text already stored nothing is inserted, and
    // selectText finds its id.
    prepare (insertText, "INSERT OR IGNORE INTO texts (text) VALUES (?)");
    prepare (selectText, "SELECT id FROM texts WHERE text = ?");
    prepare (insertSecond, "INSERT INTO seconds (time, source, momentary, short_term, integrated, lra, true_peak,"
                           " sample_peak, frames, outage, health_level, health_text, slices)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    prepare (insertMarker, "INSERT INTO markers (time_ms, source, kind, detail) VALUES (?, ?, ?, ?)");
    prepare (insertProgramme, "INSERT INTO programmes (source, name, start_ms, end_ms, integrated, lra,"
                              " max_true_peak, max_short_term, verdict) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return code == SQLITE_OK ? LogOutcome {} : lastOutcome ("cannot prepare the log's statements");
}

LogOutcome LogDatabase::lastOutcome (const juce::String& doing) const
{
    // The extended code is passed on; outcomeOf masks it down to its primary code.
    return outcomeOf (sqlite3_extended_errcode (db), doing + ": " + sqlite3_errmsg (db));
}

LogOutcome LogDatabase::write (const LogBatch& batch)
{
    // BEGIN IMMEDIATE takes the write lock at the start, so a file held by another connection
    // fails here, after busyTimeoutMs, rather than partway through the rows.
    if (const auto begun = execute (db, "BEGIN IMMEDIATE"); begun != SQLITE_OK)
        return lastOutcome ("cannot begin writing");

    // The rows and texts remembered for the file must not outlive a transaction rolled back.
    const auto sourcesBefore = sourceRows;
    const auto textsBefore = textRows;
    // Reset for every batch so an earlier batch's failure is not carried over.
    failure = SQLITE_OK;
    auto outcome = writeRows (batch);

    if (outcome.ok() && execute (db, "COMMIT") != SQLITE_OK)
        outcome = lastOutcome ("cannot commit");

    if (! outcome.ok())
    {
        execute (db, "ROLLBACK");
        sourceRows = sourcesBefore;
        textRows = textsBefore;
    }

    return outcome;
}

LogOutcome LogDatabase::writeRows (const LogBatch& batch)
{
    const auto check = [this] (int code)
    {
        // SQLITE_DONE is the only success for an INSERT step; steps after the first failure still
        // run, but only the first code is kept and the batch is rolled back.
        if (code != SQLITE_DONE && failure == SQLITE_OK)
            failure = code;
    };

    for (const auto& marker : batch.markers)
    {
        auto& s = *insertMarker;
        s.bind (1, marker.timeMs);
        s.bind (2, sourceRowFor (marker.key, marker.source));
        s.bind (3, juce::String (marker.kind));
        s.bind (4, marker.detail);
        check (s.run());
    }

    for (const auto& second : batch.seconds)
    {
        auto& s = *insertSecond;
        // Every seconds row of a batch has the same time, batch.utcSecond.
        s.bind (1, batch.utcSecond);
        s.bind (2, sourceRowFor (second.key, second.source));
        s.bindCenti (3, second.momentary);
        s.bindCenti (4, second.shortTerm);
        s.bindCenti (5, second.integrated);
        s.bindCenti (6, second.loudnessRange);
        s.bindCenti (7, second.truePeak);
        s.bindCenti (8, second.samplePeak);
        s.bind (9, second.frames);
        s.bind (10, (juce::int64) (second.outage ? 1 : 0));
        s.bind (11, (juce::int64) second.healthLevel);
        s.bind (12, textRowFor (second.healthText));
        // Empty slices encode to no bytes, which bindBlob stores as an empty BLOB.
        s.bindBlob (13, LogSliceCodec::encode (second.slices));
        check (s.run());
    }

    for (const auto& programme : batch.programmes)
    {
        auto& s = *insertProgramme;
        s.bind (1, sourceRowFor (programme.key, programme.source));
        s.bind (2, programme.name);
        s.bind (3, programme.startMs);
        s.bind (4, programme.endMs);
        s.bindCenti (5, programme.integrated);
        s.bindCenti (6, programme.loudnessRange);
        s.bindCenti (7, programme.maxTruePeak);
        s.bindCenti (8, programme.maxShortTerm);
        s.bind (9, programme.verdict);
        check (s.run());
    }

    return failure == SQLITE_OK ? LogOutcome {} : outcomeOf (failure, juce::String ("cannot write: ") + sqlite3_errstr (failure));
}

juce::int64 LogDatabase::sourceRowFor (juce::int64 key, const LogBatch::Source& source)
{
    // The cache is used only when the stored description equals the current one; a source whose
    // panel, name or target changed gets a new sources row that its later rows point to.
    if (const auto known = sourceRows.find (key); known != sourceRows.end() && known->second.first == source)
        return known->second.second;

    auto& s = *insertSource;
    s.bind (1, (juce::int64) source.panel);
    s.bind (2, source.kind);
    s.bind (3, source.name);
    s.bind (4, source.targetKey);
    s.bind (5, source.targetName);
    s.bind (6, centi (source.targetLufs));
    s.bind (7, centi (source.targetToleranceLu));
    s.bind (8, centi (source.targetTruePeakDbtp));

    if (const auto code = s.run(); code != SQLITE_DONE)
    {
        // On failure the row id is 0; the insert that uses it still runs, but `failure` makes
        // write roll the batch back.
        failure = failure == SQLITE_OK ? code : failure;
        return 0;
    }

    // last_insert_rowid belongs to this connection, so it is the row just inserted.
    const auto row = sqlite3_last_insert_rowid (db);
    // Cached only after a successful insert; write restores the map when it rolls back, so no
    // cached id points at a row that was undone.
    sourceRows[key] = { source, row };
    return row;
}

juce::int64 LogDatabase::textRowFor (const juce::String& text)
{
    if (const auto known = textRows.find (text); known != textRows.end())
        return known->second;

    insertText->bind (1, text);
    const auto inserted = insertText->run();
    selectText->bind (1, text);
    // selectText is stepped directly rather than through run, because its column must be read
    // before the reset.
    const auto found = sqlite3_step (selectText->handle);
    const juce::int64 row = found == SQLITE_ROW ? sqlite3_column_int64 (selectText->handle, 0) : 0;
    sqlite3_reset (selectText->handle);
    sqlite3_clear_bindings (selectText->handle);

    if (inserted != SQLITE_DONE || found != SQLITE_ROW)
    {
        // Keeps the first failure of the batch, preferring the insert's code over the select's.
        failure = failure == SQLITE_OK ? (inserted != SQLITE_DONE ? inserted : found) : failure;
        return 0;
    }

    textRows[text] = row;
    return row;
}
