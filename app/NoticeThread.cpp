#include "app/NoticeThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace
{
    struct Request
    {
        enum class Action { show, close };

        Action action = Action::show;
        NoticeId id = 0;
        DesktopNotice notice;   // for a show
    };
}

/** What the message thread and the notifier thread share; the last of them to let go frees it
    (the notifier thread, when it was let go while a call of the display held it). */
struct NoticeThread::Shared
{
    Shared (std::unique_ptr<NoticeDisplay> d, std::ostream& p) : display (std::move (d)), problems (p) {}

    std::mutex lock;
    std::condition_variable requested;   // a request came, or the stop
    std::condition_variable ended;       // the thread has finished
    std::deque<Request> queue;           // at most queueCapacity
    bool stopping = false;               // finish what is queued, then end
    bool abandoned = false;              // nobody waits any more: drop what is queued, end
    bool finished = false;
    juce::int64 dropped = 0;

    std::unique_ptr<NoticeDisplay> display;   // [notifier thread] once it runs
    std::ostream& problems;                   // [notifier thread]
};

NoticeThread::NoticeThread (std::unique_ptr<NoticeDisplay> display, std::ostream& problems)
    : shared (std::make_shared<Shared> (std::move (display), problems))
{
    thread = std::thread (&NoticeThread::run, shared);
}

NoticeThread::~NoticeThread()
{
    std::unique_lock<std::mutex> held (shared->lock);
    shared->stopping = true;
    shared->requested.notify_all();

    // A stalled desktop must not hold the window: past the bound the thread is let go.
    const bool finished = shared->ended.wait_for (held, std::chrono::milliseconds (stopWaitMs),
                                                  [this] { return shared->finished; });

    if (! finished)
        shared->abandoned = true;

    held.unlock();

    if (finished)
        thread.join();
    else
        thread.detach();
}

void NoticeThread::show (NoticeId id, const DesktopNotice& notice)
{
    const std::lock_guard<std::mutex> held (shared->lock);

    if (shared->stopping)
        return;

    if (shared->queue.size() >= queueCapacity)
    {
        ++shared->dropped;
        return;
    }

    shared->queue.push_back ({ Request::Action::show, id, notice });
    shared->requested.notify_one();
}

void NoticeThread::close (NoticeId id)
{
    const std::lock_guard<std::mutex> held (shared->lock);
    auto& queue = shared->queue;

    // Not shown yet: it never will be.
    for (auto it = queue.begin(); it != queue.end(); ++it)
    {
        if (it->action == Request::Action::show && it->id == id)
        {
            queue.erase (it);
            return;
        }
    }

    if (queue.size() >= queueCapacity)
    {
        ++shared->dropped;
        return;
    }

    queue.push_back ({ Request::Action::close, id, {} });
    shared->requested.notify_one();
}

juce::int64 NoticeThread::getDroppedCount() const
{
    const std::lock_guard<std::mutex> held (shared->lock);
    return shared->dropped;
}

void NoticeThread::run (std::shared_ptr<Shared> shared)
{
    auto& display = *shared->display;
    bool problemSaid = false;

    const auto sayOnce = [&] (const NoticeDisplay::Result& result)
    {
        if (result.outcome == NoticeDisplay::Outcome::done || problemSaid)
            return;

        shared->problems << "Tarnowell: no desktop notifications (" << result.detail << "); going on without them" << std::endl;
        problemSaid = true;
    };

    const auto opened = display.open();
    bool usable = opened.outcome == NoticeDisplay::Outcome::done;
    sayOnce (opened);

    for (;;)
    {
        Request next;

        {
            std::unique_lock<std::mutex> held (shared->lock);
            shared->requested.wait_for (held, std::chrono::milliseconds (eventsIntervalMs),
                                        [&] { return shared->stopping || ! shared->queue.empty(); });

            if (shared->abandoned)
                shared->queue.clear();

            if (shared->queue.empty() && shared->stopping)
                break;

            if (! shared->queue.empty())
            {
                next = std::move (shared->queue.front());
                shared->queue.pop_front();
            }
            else
            {
                held.unlock();

                if (usable)
                    display.takeEvents();

                continue;
            }
        }

        if (! usable)
            continue;

        const auto result = next.action == Request::Action::show ? display.show (next.id, next.notice)
                                                                 : display.close (next.id);
        usable = result.outcome != NoticeDisplay::Outcome::unavailable;
        sayOnce (result);
    }

    // The display's state goes with the thread that used it.
    shared->display.reset();

    const std::lock_guard<std::mutex> held (shared->lock);
    shared->finished = true;
    shared->ended.notify_all();
}
