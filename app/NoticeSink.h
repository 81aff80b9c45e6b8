#pragma once

#include "app/DesktopNotice.h"

/** Where the notifications the program decides on go: the desktop's (DesktopNotices), or a
    test's record. Called on the message thread; never waits on the desktop. */
class NoticeSink
{
public:
    virtual ~NoticeSink() = default;

    /** Shows a new notification, known as `id` from now on. */
    virtual void show (NoticeId id, const DesktopNotice& notice) = 0;

    /** Closes the notification shown as `id`; nothing when there is none. */
    virtual void close (NoticeId id) = 0;
};
