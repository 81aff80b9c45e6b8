// The notifier thread between the window and a desktop that may stall: requests reach the
// display in order on its own thread, a close takes a show still queued out with it, a full
// queue drops the newest, a display that is not there or fails is said once, and a stop never
// waits on a display held in a call. A fake display that the test can hold at any call.
#include "app/NoticeThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    /** Generous: only a broken notifier thread makes a test wait this long, and then it fails. */
    constexpr auto failureWait = std::chrono::seconds (20);

    /** What the fake display was asked, and the gates it waits at; shared with the test. */
    struct Record
    {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> calls;         // "open", "show 3", "close 3"
        bool openHeld = false;                  // open() waits while true
        bool showHeld = false;                  // show() waits while true
        bool destroyed = false;
        NoticeDisplay::Result opening;          // what open() says
        NoticeDisplay::Result showing;          // what show() says

        void release (bool& gate)
        {
            const std::lock_guard<std::mutex> held (lock);
            gate = false;
            changed.notify_all();
        }

        /** Waits until the predicate holds (false: it did not within failureWait). */
        template <typename Predicate>
        bool waitFor (Predicate predicate)
        {
            std::unique_lock<std::mutex> held (lock);
            return changed.wait_for (held, failureWait, predicate);
        }

        std::vector<std::string> taken()
        {
            const std::lock_guard<std::mutex> held (lock);
            return calls;
        }
    };

    class FakeDisplay final : public NoticeDisplay
    {
    public:
        explicit FakeDisplay (std::shared_ptr<Record> r) : record (std::move (r)) {}

        ~FakeDisplay() override
        {
            const std::lock_guard<std::mutex> held (record->lock);
            record->destroyed = true;
            record->changed.notify_all();
        }

        Result open() override                               { return call ("open", record->openHeld, record->opening); }
        Result show (NoticeId id, const DesktopNotice&) override   { return call ("show " + std::to_string (id), record->showHeld, record->showing); }
        Result close (NoticeId id) override                  { bool never = false; return call ("close " + std::to_string (id), never, {}); }

    private:
        Result call (const std::string& what, bool& gate, const Result& result)
        {
            std::unique_lock<std::mutex> held (record->lock);
            record->calls.push_back (what);
            record->changed.notify_all();
            record->changed.wait (held, [&] { return ! gate; });
            return result;
        }

        std::shared_ptr<Record> record;
    };

    DesktopNotice notice()   { return { "Silence", "#1 http://127.0.0.1/a.m3u8", DesktopNotice::Urgency::critical }; }

    using Calls = std::vector<std::string>;
}

TEST (NoticeThread, RequestsReachTheDisplayInOrder)
{
    auto record = std::make_shared<Record>();
    std::ostringstream problems;

    {
        NoticeThread thread (std::make_unique<FakeDisplay> (record), problems);
        ASSERT_TRUE (record->waitFor ([&] { return record->calls.size() == 1; }));

        thread.show (1, notice());
        ASSERT_TRUE (record->waitFor ([&] { return record->calls.size() == 2; }));
        thread.show (2, notice());
        thread.close (1);
        ASSERT_TRUE (record->waitFor ([&] { return record->calls.size() == 4; }));
    }

    // A stop on a busy machine may have let the thread go: its end is waited for here.
    ASSERT_TRUE (record->waitFor ([&] { return record->destroyed; }));
    EXPECT_EQ (record->taken(), (Calls { "open", "show 1", "show 2", "close 1" }));
    EXPECT_EQ (problems.str(), "");
}

TEST (NoticeThread, ACloseTakesItsQueuedShowOutAndAFullQueueDropsTheNewest)
{
    auto record = std::make_shared<Record>();
    record->openHeld = true;
    std::ostringstream problems;

    {
        NoticeThread thread (std::make_unique<FakeDisplay> (record), problems);
        ASSERT_TRUE (record->waitFor ([&] { return record->calls.size() == 1; }));

        // Held at open: everything waits in the queue.
        thread.show (1, notice());
        thread.show (2, notice());
        thread.close (1);
        thread.close (7);   // never shown here: the display is asked, and says nothing

        for (NoticeId id = 100; id < 100 + NoticeThread::queueCapacity + 3; ++id)
            thread.show (id, notice());

        EXPECT_EQ (thread.getDroppedCount(), 5);

        record->release (record->openHeld);
        ASSERT_TRUE (record->waitFor ([&] { return record->calls.size() == 1 + NoticeThread::queueCapacity; }));
    }

    ASSERT_TRUE (record->waitFor ([&] { return record->destroyed; }));

    Calls expected { "open", "show 2", "close 7" };
    for (NoticeId id = 100; expected.size() < 1 + NoticeThread::queueCapacity; ++id)
        expected.push_back ("show " + std::to_string (id));

    EXPECT_EQ (record->taken(), expected);
}

TEST (NoticeThread, AStopNeverWaitsOnAStalledDisplay)
{
    auto record = std::make_shared<Record>();
    record->showHeld = true;
    std::ostringstream problems;

    {
        NoticeThread thread (std::make_unique<FakeDisplay> (record), problems);
        thread.show (1, notice());
        ASSERT_TRUE (record->waitFor ([&] { return record->calls.size() == 2; }));
        thread.show (2, notice());
        thread.close (3);
        // Held in show 1 for as long as the test likes: the stop returns all the same.
    }

    EXPECT_FALSE (record->destroyed);

    // Once the call returns, the thread drops what remains and ends by itself.
    record->release (record->showHeld);
    EXPECT_TRUE (record->waitFor ([&] { return record->destroyed; }));
    EXPECT_EQ (record->taken(), (Calls { "open", "show 1" }));
}

TEST (NoticeThread, ADesktopThatIsNotThereIsSaidOnce)
{
    struct Case
    {
        const char* what;
        NoticeDisplay::Result opening;
        NoticeDisplay::Result showing;
        Calls expected;
        std::string said;
    };

    using Outcome = NoticeDisplay::Outcome;
    const Case cases[] = {
        { "no session bus", { Outcome::unavailable, "no session bus" }, {}, { "open" },
          "Tarnowell: no desktop notifications (no session bus); going on without them\n" },
        { "no notification server", {}, { Outcome::failed, "no server" }, { "open", "show 2", "show 3" },
          "Tarnowell: no desktop notifications (no server); going on without them\n" },
        { "the bus goes", {}, { Outcome::unavailable, "bus gone" }, { "open", "show 2" },
          "Tarnowell: no desktop notifications (bus gone); going on without them\n" },
        { "all well", {}, {}, { "open", "show 2", "show 3" }, "" },
    };

    for (const auto& c : cases)
    {
        auto record = std::make_shared<Record>();
        record->opening = c.opening;
        record->showing = c.showing;
        record->openHeld = true;
        std::ostringstream problems;

        {
            NoticeThread thread (std::make_unique<FakeDisplay> (record), problems);
            ASSERT_TRUE (record->waitFor ([&] { return ! record->calls.empty(); })) << c.what;
            thread.show (1, notice());
            thread.show (2, notice());
            thread.close (1);   // still queued: show 1 never reaches the display
            thread.show (3, notice());
            record->release (record->openHeld);
            ASSERT_TRUE (record->waitFor ([&] { return record->calls.size() == c.expected.size(); })) << c.what;
        }

        // A stop on a busy machine may have let the thread go: its end is waited for here.
        ASSERT_TRUE (record->waitFor ([&] { return record->destroyed; })) << c.what;
        EXPECT_EQ (record->taken(), c.expected) << c.what;
        EXPECT_EQ (problems.str(), c.said) << c.what;
    }
}
