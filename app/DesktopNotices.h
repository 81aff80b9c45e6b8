#pragma once

#include "app/NoticeSink.h"

#include <memory>
#include <ostream>

/** The desktop's notifications as this platform has them. Linux: freedesktop notifications
    over the session bus (libnotify, LibnotifyDisplay), shown from a NoticeThread; a missing
    bus or notification server is said at most once on `problems` (which must outlive the
    program's threads: std::cerr). Windows: none (a sink that drops everything). Start on the
    message thread. */
class DesktopNotices
{
public:
    static std::unique_ptr<NoticeSink> start (std::ostream& problems);
};
