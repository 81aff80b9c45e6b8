/*
 * Gives Linux a sink that shows notices through libnotify, from a NoticeThread.
 */
#include "app/DesktopNotices.h"

#include "app/LibnotifyDisplay.h"
#include "app/NoticeThread.h"

std::unique_ptr<NoticeSink> DesktopNotices::start (std::ostream& problems)
{
    return std::make_unique<NoticeThread> (std::make_unique<LibnotifyDisplay>(), problems);
}
