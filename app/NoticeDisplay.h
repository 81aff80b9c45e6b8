#pragma once

#include "app/DesktopNotice.h"

#include <string>

/** What shows notifications on a desktop, one synchronous call at a time: each call may wait
    as long as the desktop makes it (a stalled notification daemon, a bus timeout), so it is
    only ever called on a NoticeThread's own thread. Made on any thread, used and destroyed on
    that one. */
class NoticeDisplay
{
public:
    enum class Outcome
    {
        done,           // shown, or closed
        failed,         // this one did not reach the desktop; later ones may
        unavailable     // there is no desktop to show any (no session bus): later calls are pointless
    };

    struct Result
    {
        Outcome outcome = Outcome::done;
        std::string detail;   // what went wrong, in words, when it did
    };

    virtual ~NoticeDisplay() = default;

    /** Gets ready to show notifications. [notifier thread] */
    virtual Result open() = 0;

    /** Shows a notification, known as `id` from now on. [notifier thread] */
    virtual Result show (NoticeId id, const DesktopNotice& notice) = 0;

    /** Closes the one shown as `id`, if it was. [notifier thread] */
    virtual Result close (NoticeId id) = 0;

    /** Takes in what the desktop said meanwhile (a notification dismissed), now and then while
        nothing else is asked. Must not wait. [notifier thread] */
    virtual void takeEvents() {}
};
