/*
 * Turns the monitor's alarm events into desktop notifications through a NoticeSink, with at most
 * one open notification per source and alarm kind. A started alarm takes the next id from nextId
 * and is recorded in open under the source's address and its kind. Its end, the removal or
 * replacement of its source, or destruction closes that id and drops the entry. Without a sink
 * nothing listens.
 */
#include "app/AlarmNotifier.h"

#include "app/LogSourceName.h"

AlarmNotifier::AlarmNotifier (Monitor& m, bool notifying, const SinkStarter& startSink)
    : monitor (m)
{
    if (! notifying)
        return;

    // Only a non-null sink makes the notifier listen; a starter that returns null leaves it as
    // inert as notifying false.
    sink = startSink();

    if (sink != nullptr)
        monitor.addListener (this);
}

AlarmNotifier::~AlarmNotifier()
{
    if (sink == nullptr)
        return;

    // Stops events first, so no alarm can add a notification while the open ones are being closed.
    monitor.removeListener (this);

    // Alarms the program no longer watches are not left on the desktop.
    for (const auto& shown : open)
        sink->close (shown.second);

    open.clear();
}

DesktopNotice AlarmNotifier::noticeFor (int panelNumber, const SourceDescription& source, AlarmKind kind)
{
    DesktopNotice notice;
    notice.summary = AlarmKinds::wordsOf (kind);
    // For panel 3 the body is "#3 " followed by the source's log name; trimEnd drops the trailing
    // space when that name is empty, leaving "#3".
    notice.body = ("#" + juce::String (panelNumber) + " " + LogSourceName::of (source)).trimEnd().toStdString();
    notice.urgency = urgencyOf (kind);
    return notice;
}

DesktopNotice::Urgency AlarmNotifier::urgencyOf (AlarmKind kind) noexcept
{
    switch (kind)
    {
        case AlarmKind::silence:
        case AlarmKind::down:
            return DesktopNotice::Urgency::critical;

        case AlarmKind::truePeak:
        case AlarmKind::loudness:
            break;
    }

    return DesktopNotice::Urgency::normal;
}

void AlarmNotifier::alarmStarted (Source& source, AlarmKind kind)
{
    const auto key = std::make_pair (static_cast<const Source*> (&source), kind);
    const auto index = monitor.indexOf (source);

    // A second start of an alarm whose notification is still open shows nothing more, and a source
    // the monitor no longer holds (index -1) is ignored.
    if (sink == nullptr || index < 0 || open.count (key) > 0)
        return;

    const auto id = nextId++;
    open[key] = id;
    sink->show (id, noticeFor (index + 1, source.describe(), kind));
}

void AlarmNotifier::alarmEnded (Source& source, AlarmKind kind)
{
    const auto shown = open.find ({ &source, kind });

    if (sink == nullptr || shown == open.end())
        return;

    sink->close (shown->second);
    open.erase (shown);
}

void AlarmNotifier::sourceReplacing (Source& old, Source&)
{
    closeAllOf (old);
}

void AlarmNotifier::sourceRemoving (Source& source)
{
    closeAllOf (source);
}

void AlarmNotifier::closeAllOf (const Source& source)
{
    if (sink == nullptr)
        return;

    // Sweeps every kind, since one source may have several alarms open at once.
    for (auto kind : AlarmKinds::all)
    {
        const auto shown = open.find ({ &source, kind });

        if (shown != open.end())
        {
            sink->close (shown->second);
            open.erase (shown);
        }
    }
}
