// The loudness log's writer on real SQLite files in temporary folders: what it writes, a new
// file at UTC midnight, old files deleted by age, damaged files moved aside, and the faults
// that stop it (an unwritable folder, a read-only and a full disk, both tmpfs mounts that need
// root: skipped where mounting is not permitted). Read back with SQLite as a report would.
#include <gtest/gtest.h>

#include "app/LogDatabase.h"
#include "app/LogDayFiles.h"
#include "app/LogSchema.h"
#include "app/LogSliceCodec.h"
#include "app/LogWriter.h"
#include "app/LoudnessLog.h"
#include "support/TemporaryFolder.h"

#include <sqlite3.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

namespace
{
    using testsupport::TemporaryFolder;

    constexpr juce::int64 midnight = 1797206400;   // a UTC midnight, in seconds
    constexpr const char* nullText = "NULL";

    /** A source of the log as the collector describes it. */
    LogBatch::Source sourceNumbered (int panel)
    {
        return { panel, "stream", "http://h/" + juce::String (panel) + ".m3u8", "ebu-r128", "EBU R128 -23", -23.0, 1.0, -1.0 };
    }

    /** A second of `count` sources: readings that differ by source, ten slices each. */
    LogBatch batchAt (juce::int64 second, int count)
    {
        LogBatch batch;
        batch.utcSecond = second;

        for (int i = 1; i <= count; ++i)
        {
            auto& row = batch.seconds.emplace_back();
            row.key = i;
            row.source = sourceNumbered (i);
            row.momentary = -20.0 - i;
            row.shortTerm = -21.004;
            row.integrated = -23.456;
            row.truePeak = -1.5;
            row.frames = 48000;
            row.healthLevel = 1;
            row.healthText = i % 2 == 0 ? "Playing" : "Reconnecting";
            row.slices.assign (10, 0.005 * i);
        }

        return batch;
    }

    /** A query's rows, each column as text ("NULL" for none), from a file opened read-only. */
    std::vector<std::vector<juce::String>> query (const juce::File& file, const juce::String& sql)
    {
        std::vector<std::vector<juce::String>> rows;
        sqlite3* db = nullptr;

        if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        {
            sqlite3_stmt* statement = nullptr;

            if (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &statement, nullptr) == SQLITE_OK)
                while (sqlite3_step (statement) == SQLITE_ROW)
                {
                    auto& row = rows.emplace_back();

                    for (int c = 0; c < sqlite3_column_count (statement); ++c)
                        row.push_back (sqlite3_column_type (statement, c) == SQLITE_NULL
                                         ? juce::String (nullText)
                                         : juce::String::fromUTF8 ((const char*) sqlite3_column_text (statement, c)));
                }

            sqlite3_finalize (statement);
        }

        sqlite3_close (db);
        return rows;
    }

    juce::String single (const juce::File& file, const juce::String& sql)
    {
        const auto rows = query (file, sql);
        return rows.empty() || rows[0].empty() ? juce::String() : rows[0][0];
    }

    /** Writes the batches with a writer of its own; its fault, if any. */
    std::optional<LogOutcome> writeAll (const juce::File& folder, const std::vector<LogBatch>& batches, int keepDays = 90)
    {
        LogWriter writer (folder, keepDays);

        for (const auto& batch : batches)
            writer.post (batch);

        writer.flush();
        return writer.getFault();
    }

    juce::File dayFile (const juce::File& folder, juce::int64 utcSecond)
    {
        return LogDayFiles::fileFor (folder, LogDayFiles::dayOf (utcSecond));
    }

    /** A tmpfs mounted on a new folder for the test's life; isMounted() false where this
        process may not mount (not root, or in a container without the right). */
    class ScopedTmpfs
    {
    public:
        ScopedTmpfs (unsigned long flags, const char* options)
        {
            mounted = ::mount ("tmpfs", folder.getFile().getFullPathName().toRawUTF8(), "tmpfs", flags, options) == 0;
            problem = mounted ? "" : std::strerror (errno);
        }

        ~ScopedTmpfs()
        {
            if (mounted)
                ::umount2 (folder.getFile().getFullPathName().toRawUTF8(), MNT_DETACH);
        }

        bool isMounted() const noexcept            { return mounted; }
        const juce::File& getFile() const noexcept  { return folder.getFile(); }
        std::string problem;

    private:
        TemporaryFolder folder { "tarnowell-mount-" };
        bool mounted = false;
    };
}

TEST (LogWriter, WritesEachSecondAsItCame)
{
    TemporaryFolder folder;
    auto first = batchAt (midnight + 10, 2);
    first.markers.push_back ({ 1, sourceNumbered (1), (midnight + 10) * 1000 + 250, LogSchema::markerReset, "" });
    auto second = batchAt (midnight + 11, 2);
    second.seconds[1].source.panel = 1;   // the first source was removed: the second moved up
    second.seconds.erase (second.seconds.begin());
    second.programmes.push_back ({ 2, second.seconds[0].source, "2026-12-14T00:00:05Z", (midnight + 5) * 1000, (midnight + 11) * 1000,
                                   -23.0, 4.5, -1.2, -20.0, "pass" });

    ASSERT_FALSE (writeAll (folder.getFile(), { first, second }).has_value());
    const auto file = dayFile (folder.getFile(), midnight);

    EXPECT_EQ (single (file, "PRAGMA user_version"), juce::String (LogSchema::formatVersion));
    EXPECT_EQ (single (file, "PRAGMA journal_mode"), "wal");

    // A sources row for each source, and another for the one whose panel changed.
    const auto sources = query (file, "SELECT id, panel, kind, name, target_key, target_name, target_lufs, target_tolerance_lu,"
                                      " target_true_peak_dbtp FROM sources ORDER BY id");
    ASSERT_EQ (sources.size(), 3u);
    EXPECT_EQ (sources[0], (std::vector<juce::String> { "1", "1", "stream", "http://h/1.m3u8", "ebu-r128", "EBU R128 -23", "-2300", "100", "-100" }));
    EXPECT_EQ (sources[1][1], "2");
    EXPECT_EQ (sources[2][1], "1");
    EXPECT_EQ (sources[2][3], "http://h/2.m3u8");

    const auto seconds = query (file, "SELECT time, source, momentary, short_term, integrated, lra, true_peak, sample_peak,"
                                      " frames, outage, health_level, texts.text FROM seconds"
                                      " JOIN texts ON texts.id = seconds.health_text ORDER BY time, source");
    const std::vector<std::vector<juce::String>> expected {
        { juce::String (midnight + 10), "1", "-2100", "-2100", "-2346", nullText, "-150", nullText, "48000", "0", "1", "Reconnecting" },
        { juce::String (midnight + 10), "2", "-2200", "-2100", "-2346", nullText, "-150", nullText, "48000", "0", "1", "Playing" },
        { juce::String (midnight + 11), "3", "-2200", "-2100", "-2346", nullText, "-150", nullText, "48000", "0", "1", "Playing" },
    };
    EXPECT_EQ (seconds, expected);
    EXPECT_EQ (single (file, "SELECT COUNT(*) FROM texts"), "2");

    // The slices come back as they went, within the codec's step.
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2 (db, "SELECT slices FROM seconds WHERE source = 2", -1, &statement, nullptr);
    ASSERT_EQ (sqlite3_step (statement), SQLITE_ROW);
    const auto slices = LogSliceCodec::decode ((const std::uint8_t*) sqlite3_column_blob (statement, 0),
                                               (size_t) sqlite3_column_bytes (statement, 0));
    sqlite3_finalize (statement);
    sqlite3_close (db);
    ASSERT_EQ (slices.size(), 10u);
    EXPECT_NEAR (10.0 * std::log10 (slices[0] / 0.01), 0.0, 1.0 / 512.0);

    EXPECT_EQ (query (file, "SELECT time_ms, source, kind, detail FROM markers"),
               (std::vector<std::vector<juce::String>> { { juce::String ((midnight + 10) * 1000 + 250), "1", "reset", "" } }));
    EXPECT_EQ (query (file, "SELECT source, name, start_ms, end_ms, integrated, lra, max_true_peak, max_short_term, verdict FROM programmes"),
               (std::vector<std::vector<juce::String>> { { "3", "2026-12-14T00:00:05Z", juce::String ((midnight + 5) * 1000),
                                                           juce::String ((midnight + 11) * 1000), "-2300", "450", "-120", "-2000", "pass" } }));
}

TEST (LogWriter, ANewDayStartsANewFileWithItsSources)
{
    TemporaryFolder folder;
    std::vector<LogBatch> batches;

    for (auto second = midnight - 3; second < midnight + 2; ++second)
        batches.push_back (batchAt (second, 2));

    ASSERT_FALSE (writeAll (folder.getFile(), batches).has_value());

    // Each file: the seconds of its day, and sources rows of its own for them.
    struct Day { juce::int64 second; const char* name; const char* seconds; const char* first; const char* last; };
    for (const auto& day : { Day { midnight - 1, "2026-12-13.sqlite", "6", "1797206397", "1797206399" },
                             Day { midnight, "2026-12-14.sqlite", "4", "1797206400", "1797206401" } })
    {
        const auto file = dayFile (folder.getFile(), day.second);
        EXPECT_EQ (file.getFileName(), day.name);
        EXPECT_EQ (single (file, "SELECT COUNT(*) FROM seconds"), day.seconds) << day.name;
        EXPECT_EQ (single (file, "SELECT MIN(time) FROM seconds"), day.first) << day.name;
        EXPECT_EQ (single (file, "SELECT MAX(time) FROM seconds"), day.last) << day.name;
        EXPECT_EQ (single (file, "SELECT COUNT(*) FROM sources"), "2") << day.name;
        EXPECT_EQ (single (file, "SELECT COUNT(*) FROM seconds JOIN sources ON sources.id = seconds.source"), day.seconds) << day.name;
    }
}

TEST (LogWriter, FilesOlderThanTheDaysKeptAreDeleted)
{
    // Files of days before today (by their names), and which are left after a writer keeping
    // keepDays days wrote today, and after it wrote the next day too (at midnight).
    const std::vector<int> daysBefore { 0, 1, 6, 7, 89, 90, 400 };
    struct Case { int keepDays; std::set<int> leftToday, leftTomorrow; };
    const std::vector<Case> cases {
        { 1, { 0 }, {} },
        { 7, { 0, 1, 6 }, { 0, 1 } },
        { 90, { 0, 1, 6, 7, 89 }, { 0, 1, 6, 7 } },
        { 1000, { 0, 1, 6, 7, 89, 90, 400 }, { 0, 1, 6, 7, 89, 90, 400 } },
    };
    const auto today = LogDayFiles::dayOf (midnight);

    for (const auto& c : cases)
    {
        TemporaryFolder folder;

        // Today's file is the writer's; every other day has a file, companions and a damaged one.
        const std::vector<const char*> companions { "-wal", "-shm", ".damaged", ".2.damaged-wal" };

        for (const auto before : daysBefore)
            for (const char* suffix : before == 0 ? std::vector<const char*> {} : companions)
                folder.getChildFile (LogDayFiles::dateOf (today - before) + LogDayFiles::extension + suffix).create();

        for (const auto before : daysBefore)
            if (before != 0)
                folder.getChildFile (LogDayFiles::dateOf (today - before) + LogDayFiles::extension).create();

        // Names that are no day of the log stay whatever their age.
        const auto others = { "notes.txt", "2019-02-30.sqlite", "2019-01-01.sqlite.txt", "x2019-01-01.sqlite",
                              "2019-01-01.sqlite.x.damaged" };

        for (const char* name : others)
            folder.getChildFile (name).create();

        const auto left = [&]
        {
            std::set<int> days;

            for (const auto before : daysBefore)
            {
                const auto name = LogDayFiles::dateOf (today - before) + LogDayFiles::extension;
                const bool kept = folder.getChildFile (name).existsAsFile();

                for (const char* suffix : before == 0 ? std::vector<const char*> {} : companions)
                    EXPECT_EQ (kept, folder.getChildFile (name + suffix).existsAsFile()) << name << suffix;

                if (kept)
                    days.insert (before);
            }

            return days;
        };

        ASSERT_FALSE (writeAll (folder.getFile(), { batchAt (midnight + 5, 1) }, c.keepDays).has_value());
        EXPECT_EQ (left(), c.leftToday) << c.keepDays;

        ASSERT_FALSE (writeAll (folder.getFile(), { batchAt (midnight + 5, 1), batchAt (midnight + LogDayFiles::secondsPerDay, 1) },
                                c.keepDays).has_value());
        EXPECT_EQ (left(), c.leftTomorrow) << c.keepDays;

        for (const char* name : others)
            EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
    }
}

TEST (LogWriter, ADamagedFileIsMovedAsideAndANewOneStarted)
{
    using Damage = std::function<void (const juce::File&)>;
    struct Case { const char* what; Damage damage; };
    const std::vector<Case> cases {
        { "not SQLite", [] (const juce::File& f) { f.replaceWithText ("this is no database, but a log of something else\n"); } },
        { "empty", [] (const juce::File& f) { f.create(); } },
        { "another format", [] (const juce::File& f)
          {
              sqlite3* db = nullptr;
              sqlite3_open (f.getFullPathName().toRawUTF8(), &db);
              sqlite3_exec (db, "CREATE TABLE t (x); PRAGMA user_version = 7;", nullptr, nullptr, nullptr);
              sqlite3_close (db);
          } },
        { "pages overwritten", [] (const juce::File& f)
          {
              std::vector<LogBatch> batches;

              for (int i = 0; i < 50; ++i)
                  batches.push_back (batchAt (midnight + i, 8));

              writeAll (f.getParentDirectory(), batches);
              f.getSiblingFile (f.getFileName() + "-wal").deleteFile();
              juce::MemoryBlock bytes;
              f.loadFileAsData (bytes);
              ASSERT_GT (bytes.getSize(), 16384u);

              for (size_t i = 4096 + 100; i < bytes.getSize(); i += 7)
                  bytes[i] = (char) 0x5a;

              f.replaceWithData (bytes.getData(), bytes.getSize());
          } },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        const auto file = dayFile (folder.getFile(), midnight);
        c.damage (file);
        juce::MemoryBlock damaged;
        file.loadFileAsData (damaged);

        LogWriter writer (folder.getFile(), 90);
        writer.post (batchAt (midnight + 100, 1));
        writer.flush();

        EXPECT_FALSE (writer.getFault().has_value()) << c.what;
        EXPECT_EQ (writer.getDamagedMovedAside(), 1u) << c.what;

        juce::MemoryBlock aside;
        EXPECT_TRUE (file.getSiblingFile (file.getFileName() + LogDayFiles::damagedSuffix).loadFileAsData (aside)) << c.what;
        // Byte for byte (MemoryBlock's own == hands memcmp a null pointer when both are empty).
        EXPECT_EQ (aside.getSize(), damaged.getSize()) << c.what;
        EXPECT_TRUE (aside.getSize() == 0 || aside.matches (damaged.getData(), damaged.getSize())) << c.what;
        EXPECT_EQ (single (file, "PRAGMA quick_check"), "ok") << c.what;
        EXPECT_EQ (single (file, "SELECT COUNT(*) FROM seconds"), "1") << c.what;
    }
}

TEST (LogWriter, ASoundFileIsWrittenOnAfterARestart)
{
    TemporaryFolder folder;
    ASSERT_FALSE (writeAll (folder.getFile(), { batchAt (midnight, 2), batchAt (midnight + 1, 2) }).has_value());
    ASSERT_FALSE (writeAll (folder.getFile(), { batchAt (midnight + 5, 2) }).has_value());

    const auto file = dayFile (folder.getFile(), midnight);
    EXPECT_EQ (single (file, "SELECT COUNT(*) FROM seconds"), "6");
    EXPECT_EQ (single (file, "SELECT COUNT(*) FROM sources"), "4");   // each run logs its sources anew
    EXPECT_FALSE (file.getSiblingFile (file.getFileName() + LogDayFiles::damagedSuffix).exists());
}

namespace
{
    constexpr int sourcesPerSecond = 32;
    constexpr int secondsTried = 400;

    /** Writes seconds into the folder until the writer stops; checks that it stopped for the
        reason expected and for good, and that what it committed is whole. */
    void expectStopped (const juce::File& folder, LogOutcome::Kind kind, const char* what)
    {
        LogWriter writer (folder, 90);
        int posted = 0;

        for (; posted < secondsTried && ! writer.getFault().has_value(); ++posted)
        {
            writer.post (batchAt (midnight + posted, sourcesPerSecond));
            writer.flush();
        }

        const auto fault = writer.getFault();
        ASSERT_TRUE (fault.has_value()) << what;
        EXPECT_EQ (fault->kind, kind) << what << ": " << fault->describe();
        EXPECT_TRUE (fault->describe().startsWith ("Log stopped: ")) << fault->describe();
        EXPECT_EQ (writer.getBatchesWritten() + writer.getBatchesDropped(), (std::uint64_t) posted) << what;

        // Nothing more is written once stopped.
        const auto written = writer.getBatchesWritten();
        writer.post (batchAt (midnight + secondsTried, 1));
        writer.flush();
        EXPECT_EQ (writer.getBatchesWritten(), written) << what;
        EXPECT_EQ (writer.getBatchesDropped(), (std::uint64_t) posted + 1 - written) << what;

        // What was committed before the disk filled is whole: every second has all its rows.
        if (kind == LogOutcome::Kind::diskFull)
        {
            EXPECT_GT (written, 0u) << what;
            EXPECT_EQ (single (dayFile (folder, midnight), "SELECT COUNT(*) FROM seconds"),
                       juce::String ((juce::int64) written * sourcesPerSecond)) << what;
        }
    }
}

TEST (LogWriter, AFolderThatCannotBeMadeStopsIt)
{
    // root may write wherever a permission would forbid it (CI runs the tests as root), so the
    // folder is one under a plain file; the read-only disk below is the other unwritable case.
    TemporaryFolder plain;
    plain.getChildFile ("file").create();
    expectStopped (plain.getChildFile ("file").getChildFile ("log"), LogOutcome::Kind::unwritable, "a folder under a file");
}

TEST (LogWriter, ADiskThatTakesNoMoreStopsIt)
{
    struct Case { const char* what; unsigned long flags; const char* options; LogOutcome::Kind kind; };
    const std::vector<Case> cases {
        { "a read-only disk", MS_RDONLY, "size=1m", LogOutcome::Kind::unwritable },
        { "a full disk", 0, "size=192k", LogOutcome::Kind::diskFull },
    };

    for (const auto& c : cases)
    {
        ScopedTmpfs disk (c.flags, c.options);

        if (! disk.isMounted())
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.problem << "): mounting needs root and the right to mount";

        expectStopped (disk.getFile().getChildFile ("log"), c.kind, c.what);
    }
}

TEST (LoudnessLog, AStoppedLogSaysSoOnceAndInEveryPanel)
{
    TemporaryFolder plain;
    plain.getChildFile ("file").create();
    std::ostringstream errors;
    Monitor monitor { [] { return false; }, [] { return false; } };
    monitor.add (SourceDescription::stream ("http://h/a.m3u8"));
    monitor.add (SourceDescription::stream ("http://h/b.m3u8"));

    {
        LoudnessLog log (monitor, plain.getChildFile ("file").getChildFile ("log"), 90, errors);
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;   // a second boundary comes within 1 s

        while (! log.getWriter().getFault().has_value() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        ASSERT_TRUE (log.getWriter().getFault().has_value());
        log.checkWriter();
        log.checkWriter();
        monitor.tick (juce::Time::getMillisecondCounterHiRes());

        const auto line = log.getWriter().getFault()->describe();
        EXPECT_EQ (errors.str(), "Tarnowell: " + line.toStdString() + "\n");

        for (int i = 0; i < monitor.size(); ++i)
        {
            EXPECT_EQ (monitor.get (i)->getStatus().logProblem, line);
            EXPECT_TRUE (monitor.get (i)->getStatus().healthLine().endsWith (line));
        }

        // A source added later says it too.
        auto* later = monitor.add (SourceDescription::stream ("http://h/c.m3u8"));
        EXPECT_EQ (later->getStatus().logProblem, line);
    }
}
