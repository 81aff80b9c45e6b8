/*
 * Runs the log's writer thread. post() adds batches to a bounded queue under the lock, and run()
 * takes them one at a time and writes each, outside the lock, into the database opened for the
 * batch's UTC day. busy is set while a taken batch is written, so flush() can wait until the queue
 * is empty and no write is in progress. The first failed write sets the fault, drops the rest,
 * closes the database and ends the thread.
 */
#include "app/LogWriter.h"

#include "app/LogDatabase.h"
#include "app/LogDayFiles.h"

LogWriter::LogWriter (const juce::File& logFolder, int daysKept)
    : folder (logFolder), keepDays (daysKept), thread ([this] { run(); })
{
}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Set under the lock so run() cannot miss it between checking its wait condition and
        // sleeping; run() writes all queued batches before it exits.
        stopping = true;
    }

    changed.notify_all();
    thread.join();
}

void LogWriter::post (LogBatch batch)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (fault.has_value())
        {
            ++dropped;
            return;
        }

        if (queue.size() >= queueCapacity)
        {
            // With 30 batches queued, a 31st pushes out the oldest, so the newest seconds are
            // kept.
            queue.pop_front();
            ++dropped;
        }

        queue.push_back (std::move (batch));
    }

    changed.notify_all();
}

std::optional<LogOutcome> LogWriter::getFault() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return fault;
}

void LogWriter::flush()
{
    std::unique_lock<std::mutex> guard (lock);
    // Also returns once a fault is set, because the queue will then never drain.
    changed.wait (guard, [this] { return (queue.empty() && ! busy) || fault.has_value(); });
}

void LogWriter::run()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        changed.wait (guard, [this] { return stopping || ! queue.empty(); });

        if (queue.empty())
            break;   // stopping, with everything written

        auto batch = std::move (queue.front());
        queue.pop_front();
        busy = true;
        // Unlocked while writing, so post() never waits on the disk.
        guard.unlock();

        const auto outcome = write (batch);

        guard.lock();
        busy = false;

        if (outcome.ok())
        {
            ++written;
        }
        else
        {
            // Stopped for good: the file is closed, what waits is dropped.
            fault = outcome;
            // The + 1 counts the batch that just failed.
            dropped += queue.size() + 1;
            queue.clear();
            guard.unlock();
            database.reset();
            changed.notify_all();
            return;
        }

        changed.notify_all();
    }
}

LogOutcome LogWriter::write (const LogBatch& batch)
{
    const auto day = LogDayFiles::dayOf (batch.utcSecond);

    if (database == nullptr || day != openedDay)
        if (const auto opened = openDay (day); ! opened.ok())
            return opened;

    return database->write (batch);
}

LogOutcome LogWriter::openDay (juce::int64 day)
{
    // The previous day's database is closed before old files are removed and the new day's file is
    // opened.
    database.reset();

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return { LogOutcome::Kind::unwritable, "cannot make the folder " + folder.getFullPathName() };

    LogDayFiles::removeOld (folder, day, keepDays);

    LogOutcome outcome;
    database = LogDatabase::open (LogDayFiles::fileFor (folder, day), outcome);
    // openedDay is set even when opening failed; that failure stops the writer anyway.
    openedDay = day;

    if (database != nullptr && database->movedDamagedAside())
        ++movedAside;

    return outcome;
}
