#pragma once

#include "app/NoticeSink.h"
#include "sources/Monitor.h"

#include <functional>
#include <map>
#include <memory>
#include <utility>

/** Tells the person at the desk of each alarm that starts: one desktop notification per alarm
    (noticeFor says what it reads and how urgent it is), closed when the alarm ends, when its
    source is removed or replaced, and when the notifier goes.

    With notifying false (--no-notify) it does nothing at all, and its sink is never started;
    otherwise startSink is called once, at construction. Listens to the monitor from
    construction to destruction; create and destroy on the message thread, while the monitor
    lives. */
class AlarmNotifier final : public Monitor::Listener
{
public:
    using SinkStarter = std::function<std::unique_ptr<NoticeSink>()>;

    AlarmNotifier (Monitor& monitor, bool notifying, const SinkStarter& startSink);
    ~AlarmNotifier() override;

    /** What the notification of the alarm of the source numbered `panelNumber` (1-based) says:
        the alarm in words, and the panel ("#3 http://host/path", without credentials or query). */
    static DesktopNotice noticeFor (int panelNumber, const SourceDescription& source, AlarmKind kind);

    /** Critical for the alarms that mean nothing goes out (down, silence); normal for the others. */
    static DesktopNotice::Urgency urgencyOf (AlarmKind kind) noexcept;

    /** Notifications shown and not closed yet. */
    int getOpenCount() const noexcept   { return (int) open.size(); }

    void alarmStarted (Source& source, AlarmKind kind) override;
    void alarmEnded (Source& source, AlarmKind kind) override;
    void sourceReplacing (Source& old, Source& replacement) override;
    void sourceRemoving (Source& source) override;

private:
    void closeAllOf (const Source& source);

    Monitor& monitor;
    std::unique_ptr<NoticeSink> sink;   // null: --no-notify
    std::map<std::pair<const Source*, AlarmKind>, NoticeId> open;
    NoticeId nextId = 1;

    JUCE_DECLARE_NON_COPYABLE (AlarmNotifier)
};
