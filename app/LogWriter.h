#pragma once

#include "app/LogBatch.h"
#include "app/LogOutcome.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class LogDatabase;

/** The loudness log's one writer: a thread of its own that writes each LogBatch handed to it
    into the day file of the batch's second, one transaction a batch.

    The message thread only queues: post() never waits for the disk. The queue holds at most
    queueCapacity batches; when the writer is stuck (a slow disk), the oldest batch is dropped
    and counted. The first batch of a new UTC day closes the old file and opens the new day's,
    and files older than keepDays days are deleted then and when the writer starts.

    The first fault (an unwritable folder, a full disk, anything SQLite refuses) stops the
    writer for good: what comes later is dropped, getFault() says why, and the program goes on
    measuring. On destruction the batches already queued are written before the thread ends.
    Create, post and destroy on one thread (the message thread). */
class LogWriter
{
public:
    static constexpr std::size_t queueCapacity = 30;   // seconds of batches waiting for a slow disk

    LogWriter (const juce::File& folder, int keepDays);
    ~LogWriter();

    /** Queues a batch for writing; drops the oldest one if the queue is full. */
    void post (LogBatch batch);

    /** Why the writer stopped; empty while it writes. [any thread] */
    std::optional<LogOutcome> getFault() const;

    /** Batches dropped because the queue was full or the writer had stopped. [any thread] */
    std::uint64_t getBatchesDropped() const noexcept   { return dropped.load(); }

    /** Batches written so far. [any thread] */
    std::uint64_t getBatchesWritten() const noexcept   { return written.load(); }

    /** Damaged files found and renamed aside so far. [any thread] */
    std::uint64_t getDamagedMovedAside() const noexcept   { return movedAside.load(); }

    /** Waits until every batch posted so far is written or dropped (tests and shutdown). */
    void flush();

private:
    void run();                                          // [writer thread]
    LogOutcome write (const LogBatch& batch);            // [writer thread]
    LogOutcome openDay (juce::int64 day);                // [writer thread]

    const juce::File folder;
    const int keepDays;
    std::unique_ptr<LogDatabase> database;               // [writer thread]
    juce::int64 openedDay = 0;                           // [writer thread]

    mutable std::mutex lock;                             // guards queue, stopping, busy and fault
    std::condition_variable changed;
    std::deque<LogBatch> queue;
    bool stopping = false;
    bool busy = false;                                   // a batch taken from the queue is being written
    std::optional<LogOutcome> fault;
    std::atomic<std::uint64_t> dropped { 0 }, written { 0 }, movedAside { 0 };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (LogWriter)
};
