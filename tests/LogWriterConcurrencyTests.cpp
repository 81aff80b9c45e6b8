// The loudness log's writer while the message thread posts faster than it writes and another
// thread asks how it is doing: nothing is lost but what the bounded queue drops (the oldest,
// counted), the newest second is always written, and destruction writes what is queued. Run
// by the ThreadSanitizer configuration too.
#include <gtest/gtest.h>

#include "app/LogDayFiles.h"
#include "app/LogWriter.h"
#include "support/TemporaryFolder.h"

#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace
{
    constexpr juce::int64 midnight = 1797206400;
    constexpr int sourcesPerSecond = 8;

    LogBatch secondOf (juce::int64 utcSecond)
    {
        LogBatch batch;
        batch.utcSecond = utcSecond;

        for (int i = 1; i <= sourcesPerSecond; ++i)
        {
            auto& row = batch.seconds.emplace_back();
            row.key = i;
            row.source = { i, "device", "Input " + juce::String (i), "ebu-r128", "EBU R128 -23", -23.0, 1.0, -1.0 };
            row.momentary = -23.0;
            row.slices.assign (10, 0.005);
        }

        return batch;
    }

    juce::int64 count (const juce::File& file, const char* sql)
    {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        juce::int64 value = -1;

        if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
             && sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step (statement) == SQLITE_ROW)
            value = sqlite3_column_int64 (statement, 0);

        sqlite3_finalize (statement);
        sqlite3_close (db);
        return value;
    }
}

TEST (LogWriterConcurrency, PostsFasterThanItWritesLoseOnlyTheOldestAndCountThem)
{
    // How many seconds are posted at once; more than the queue holds, so that some may drop.
    for (const int posted : { 5, (int) LogWriter::queueCapacity * 4 })
    {
        testsupport::TemporaryFolder folder;
        std::uint64_t written = 0, dropped = 0;
        std::atomic<bool> watching { true };

        {
            LogWriter writer (folder.getFile(), 90);
            std::thread watcher ([&]
            {
                while (watching.load())
                    if (writer.getFault().has_value() || writer.getBatchesWritten() > (std::uint64_t) posted)
                        break;
            });

            for (int i = 0; i < posted; ++i)
                writer.post (secondOf (midnight + i));

            watching = false;
            watcher.join();
            writer.flush();
            EXPECT_FALSE (writer.getFault().has_value());
            written = writer.getBatchesWritten();
            dropped = writer.getBatchesDropped();
        }

        const auto file = LogDayFiles::fileFor (folder.getFile(), LogDayFiles::dayOf (midnight));
        EXPECT_EQ (written + dropped, (std::uint64_t) posted);
        // Once anything dropped the queue was full, and what it held is written: the rest at most.
        const auto capacity = (int) LogWriter::queueCapacity;
        EXPECT_LE (dropped, (std::uint64_t) (posted > capacity ? posted - capacity : 0)) << posted;
        EXPECT_EQ (count (file, "SELECT COUNT(*) FROM seconds"), (juce::int64) written * sourcesPerSecond) << posted;
        EXPECT_EQ (count (file, "SELECT MAX(time) FROM seconds"), midnight + posted - 1) << posted;
    }
}

TEST (LogWriterConcurrency, DestructionWritesWhatIsQueued)
{
    testsupport::TemporaryFolder folder;
    const int posted = (int) LogWriter::queueCapacity;
    std::uint64_t dropped = 0;

    {
        LogWriter writer (folder.getFile(), 90);

        for (int i = 0; i < posted; ++i)
            writer.post (secondOf (midnight + i));

        dropped = writer.getBatchesDropped();
    }

    const auto file = LogDayFiles::fileFor (folder.getFile(), LogDayFiles::dayOf (midnight));
    EXPECT_EQ (dropped, 0u);
    EXPECT_EQ (count (file, "SELECT COUNT(*) FROM seconds"), (juce::int64) posted * sourcesPerSecond);
}
