#pragma once

#include "app/NoticeDisplay.h"
#include "app/NoticeSink.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <ostream>
#include <thread>

/** Hands the notifications the message thread asks for to a NoticeDisplay on a thread of its
    own ([notifier thread]), through a queue of at most queueCapacity requests, so that the
    window never waits on the desktop.

    A full queue drops the newest request; a close of a notification still waiting in the queue
    takes both out. When the display cannot open, or says there is no desktop, every request
    goes unanswered from then on. The first thing that goes wrong is said once, as one line on
    `problems` (which must outlive the thread: std::cerr), and the program carries on.

    The destructor asks the thread to finish what is queued and waits for it at most
    stopWaitMs; a thread still held in a call of the display after that is let go (detached),
    drops what remains and ends by itself once the call returns. Create, use and destroy on the
    message thread. */
class NoticeThread final : public NoticeSink
{
public:
    static constexpr size_t queueCapacity = 64;
    static constexpr int stopWaitMs = 500;
    static constexpr int eventsIntervalMs = 1000;   // how often an idle thread takes in the display's events

    NoticeThread (std::unique_ptr<NoticeDisplay> display, std::ostream& problems);
    ~NoticeThread() override;

    void show (NoticeId id, const DesktopNotice& notice) override;
    void close (NoticeId id) override;

    /** Requests dropped so far because the queue was full. */
    juce::int64 getDroppedCount() const;

private:
    struct Shared;

    /** [notifier thread] */
    static void run (std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (NoticeThread)
};
