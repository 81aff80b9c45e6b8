#include "app/DesktopNotices.h"

#include <juce_core/juce_core.h>

namespace
{
    /** Windows shows no notifications of the program's: every request is dropped. */
    struct NoNotices final : NoticeSink
    {
        void show (NoticeId, const DesktopNotice&) override {}
        void close (NoticeId) override {}
    };
}

std::unique_ptr<NoticeSink> DesktopNotices::start (std::ostream& problems)
{
    juce::ignoreUnused (problems);
    return std::make_unique<NoNotices>();
}
