#pragma once

#include "app/LogBatch.h"
#include "app/LogOutcome.h"

#include <map>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

/** One day file of the loudness log, open for writing: made with LogSchema's tables when new,
    checked when it exists, and written a LogBatch at a time, each in one transaction.

    A file that is not an SQLite database of this format, or that fails SQLite's quick check, is
    renamed aside (".damaged" after its name, with its write-ahead log) and a new one is made in
    its place. The file is in WAL mode with synchronous=NORMAL: a committed second survives the
    process being killed, and readers (the report) read while it is written.

    Used by one thread at a time: the LogWriter's. [writer thread] */
class LogDatabase
{
public:
    static constexpr int busyTimeoutMs = 2000;   // a reader's checkpoint may hold the file this long

    /** Opens or makes the file; nullptr with the reason in `outcome` when it cannot. */
    static std::unique_ptr<LogDatabase> open (const juce::File& file, LogOutcome& outcome);

    ~LogDatabase();

    /** Writes the batch in one transaction; nothing of it when it fails. */
    LogOutcome write (const LogBatch& batch);

    /** True when open() found the file damaged and moved it aside. */
    bool movedDamagedAside() const noexcept   { return movedAside; }

private:
    explicit LogDatabase (sqlite3* handle);

    struct Statement;

    LogOutcome prepareStatements();
    LogOutcome writeRows (const LogBatch& batch);
    juce::int64 sourceRowFor (juce::int64 key, const LogBatch::Source& source);
    juce::int64 textRowFor (const juce::String& text);
    LogOutcome lastOutcome (const juce::String& doing) const;

    sqlite3* db;
    bool movedAside = false;
    std::unique_ptr<Statement> insertSource, insertText, selectText, insertSecond, insertMarker, insertProgramme;
    std::map<juce::int64, std::pair<LogBatch::Source, juce::int64>> sourceRows;   // key: what was logged, its row
    std::map<juce::String, juce::int64> textRows;
    int failure = 0;   // the SQLite result code of the first failed step of the batch being written

    JUCE_DECLARE_NON_COPYABLE (LogDatabase)
};
