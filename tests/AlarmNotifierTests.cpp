// What the desktop is told of alarms: one notification per alarm that starts, saying the alarm
// and the panel, critical for silence and down; closed when the alarm ends, when its source is
// removed or replaced, and when the notifier goes; nothing at all with --no-notify. A monitor
// without FFmpeg holds the sources; the listener's calls are made as the monitor makes them.
#include "app/AlarmNotifier.h"
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
    struct Call
    {
        enum class Action { show, close };

        Action action;
        NoticeId id;
        DesktopNotice notice;
    };

    using Calls = std::vector<Call>;

    /** Records every request in a list the test keeps. */
    struct RecordingSink final : NoticeSink
    {
        explicit RecordingSink (std::shared_ptr<Calls> c) : calls (std::move (c)) {}

        void show (NoticeId id, const DesktopNotice& notice) override   { calls->push_back ({ Call::Action::show, id, notice }); }
        void close (NoticeId id) override                               { calls->push_back ({ Call::Action::close, id, {} }); }

        std::shared_ptr<Calls> calls;
    };

    bool noFfmpeg()   { return false; }

    const auto silence = AlarmKind::silence;
    const auto down = AlarmKind::down;
    const auto loudness = AlarmKind::loudness;

    /** A notifier on a monitor of streams that never play, and what its sink was asked. */
    struct Desk
    {
        explicit Desk (bool notifying = true)
        {
            monitor.add (SourceDescription::stream ("http://user:secret@127.0.0.1:9/first.m3u8?token=abc"));
            monitor.add (SourceDescription::stream ("http://127.0.0.1:9/second.m3u8#now"));
            notifier = std::make_unique<AlarmNotifier> (monitor, notifying, [this]
            {
                ++sinksStarted;
                return std::make_unique<RecordingSink> (calls);
            });
        }

        Source& source (int index)   { return *monitor.get (index); }

        Monitor monitor { &noFfmpeg, &noFfmpeg };
        std::shared_ptr<Calls> calls = std::make_shared<Calls>();
        int sinksStarted = 0;
        std::unique_ptr<AlarmNotifier> notifier;
    };

    std::vector<NoticeId> idsOf (const Calls& calls, Call::Action action)
    {
        std::vector<NoticeId> ids;
        for (const auto& call : calls)
            if (call.action == action)
                ids.push_back (call.id);
        return ids;
    }

    std::vector<NoticeId> shownIds (const Calls& calls)    { return idsOf (calls, Call::Action::show); }
    std::vector<NoticeId> closedIds (const Calls& calls)   { return idsOf (calls, Call::Action::close); }
}

TEST (AlarmNotifier, NoticeSaysTheAlarmAndThePanel)
{
    using Urgency = DesktopNotice::Urgency;

    struct Case
    {
        int panel;
        SourceDescription source;
        AlarmKind kind;
        DesktopNotice expected;
    };

    const Case cases[] = {
        { 3, SourceDescription::stream ("http://host/path"), silence, { "Silence", "#3 http://host/path", Urgency::critical } },
        { 1, SourceDescription::stream ("https://user:pw@host:8443/live/a.m3u8?token=t#f"), down,
          { "Down", "#1 https://host:8443/live/a.m3u8", Urgency::critical } },
        { 12, SourceDescription::stream ("http://host/a&b<c>.mpd"), AlarmKind::truePeak,
          { "True peak over the limit", "#12 http://host/a&b<c>.mpd", Urgency::normal } },
        { 2, SourceDescription::device ("USB Audio CODEC"), loudness, { "Loudness out of tolerance", "#2 USB Audio CODEC", Urgency::normal } },
        { 4, SourceDescription::device (""), silence, { "Silence", "#4", Urgency::critical } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AlarmNotifier::noticeFor (c.panel, c.source, c.kind), c.expected) << c.expected.body;
}

TEST (AlarmNotifier, CriticalForDownAndSilenceOnly)
{
    for (auto kind : AlarmKinds::all)
    {
        const bool critical = kind == AlarmKind::down || kind == AlarmKind::silence;
        EXPECT_EQ (AlarmNotifier::urgencyOf (kind), critical ? DesktopNotice::Urgency::critical : DesktopNotice::Urgency::normal)
            << AlarmKinds::keyOf (kind);
    }
}

TEST (AlarmNotifier, OneNotificationPerAlarm)
{
    Desk desk;
    EXPECT_EQ (desk.sinksStarted, 1);

    desk.notifier->alarmStarted (desk.source (1), silence);
    desk.notifier->alarmStarted (desk.source (1), silence);   // heard again: still the same alarm
    desk.notifier->alarmStarted (desk.source (1), loudness);
    desk.notifier->alarmStarted (desk.source (0), silence);

    const auto& calls = *desk.calls;
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[0].notice, AlarmNotifier::noticeFor (2, desk.source (1).describe(), silence));
    EXPECT_EQ (calls[0].notice.body, "#2 http://127.0.0.1:9/second.m3u8");
    EXPECT_EQ (calls[1].notice.summary, "Loudness out of tolerance");
    EXPECT_EQ (calls[1].notice.urgency, DesktopNotice::Urgency::normal);
    EXPECT_EQ (calls[2].notice.body, "#1 http://127.0.0.1:9/first.m3u8");
    EXPECT_EQ (calls[2].notice.urgency, DesktopNotice::Urgency::critical);

    const auto ids = shownIds (calls);
    EXPECT_NE (ids[0], ids[1]);
    EXPECT_NE (ids[1], ids[2]);
    EXPECT_NE (ids[0], ids[2]);
    EXPECT_EQ (desk.notifier->getOpenCount(), 3);
}

TEST (AlarmNotifier, AnAlarmsEndClosesItsNotification)
{
    Desk desk;
    auto& source = desk.source (0);

    desk.notifier->alarmEnded (source, silence);   // never started: nothing to close
    EXPECT_TRUE (desk.calls->empty());

    desk.notifier->alarmStarted (source, silence);
    desk.notifier->alarmStarted (source, down);
    desk.notifier->alarmEnded (source, silence);
    desk.notifier->alarmEnded (source, silence);   // heard again: closed once

    ASSERT_EQ (shownIds (*desk.calls).size(), 2u);
    EXPECT_EQ (closedIds (*desk.calls), std::vector<NoticeId> { shownIds (*desk.calls)[0] });

    // The same alarm again is a new one: a new notification.
    desk.notifier->alarmStarted (source, silence);
    const auto ids = shownIds (*desk.calls);
    ASSERT_EQ (ids.size(), 3u);
    EXPECT_NE (ids[2], ids[0]);
    EXPECT_EQ (desk.notifier->getOpenCount(), 2);
}

TEST (AlarmNotifier, ARemovedOrReplacedSourcesAlarmsEnd)
{
    Desk desk;
    desk.monitor.add (SourceDescription::stream ("http://127.0.0.1:9/third.m3u8"));

    desk.notifier->alarmStarted (desk.source (0), silence);
    desk.notifier->alarmStarted (desk.source (0), loudness);
    desk.notifier->alarmStarted (desk.source (1), down);
    desk.notifier->alarmStarted (desk.source (2), silence);
    const auto ids = shownIds (*desk.calls);
    ASSERT_EQ (ids.size(), 4u);

    desk.monitor.remove (desk.source (0));
    EXPECT_EQ (closedIds (*desk.calls), (std::vector<NoticeId> { ids[0], ids[1] }));

    desk.monitor.replace (desk.source (0), SourceDescription::stream ("http://127.0.0.1:9/other.m3u8"));
    EXPECT_EQ (closedIds (*desk.calls), (std::vector<NoticeId> { ids[0], ids[1], ids[2] }));
    EXPECT_EQ (desk.notifier->getOpenCount(), 1);

    // Panels move up: the third is now the second, and says so.
    desk.notifier->alarmStarted (desk.source (1), down);
    EXPECT_EQ (desk.calls->back().notice.body, "#2 http://127.0.0.1:9/third.m3u8");

    // What is still open is closed when the notifier goes.
    desk.notifier.reset();
    EXPECT_EQ (closedIds (*desk.calls), (std::vector<NoticeId> { ids[0], ids[1], ids[2], ids[3], shownIds (*desk.calls)[4] }));
}

TEST (AlarmNotifier, NoNotifyMeansNone)
{
    for (const bool asked : { false, true })
    {
        const auto line = CommandLine::parse (asked ? juce::StringArray { "--no-notify" } : juce::StringArray {});
        Desk desk (line.notifying);

        desk.notifier->alarmStarted (desk.source (0), silence);
        desk.notifier->alarmEnded (desk.source (0), silence);
        desk.notifier->alarmStarted (desk.source (1), down);
        desk.monitor.remove (desk.source (1));

        EXPECT_EQ (desk.sinksStarted, asked ? 0 : 1) << asked;
        EXPECT_EQ (desk.calls->size(), asked ? 0u : 4u) << asked;
    }
}
