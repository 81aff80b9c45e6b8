// What a monitor's listeners hear of its sources' alarms: each start and each end once, within
// the tick that saw it, and an end for an alarm switched off or whose source goes. The sources
// are streams that cannot play (FFmpeg counts as missing) whose engines the test feeds; the
// alarm is the true peak's, raised at once by a tone over EBU R 128's limit of -1 dBTP.
#include "sources/Monitor.h"

#include "metering/LoudnessEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    constexpr int channels = 2;
    constexpr double tickMs = 100.0;
    constexpr double overTheLimit = -0.5;   // dBFS peak of the tone: over -1 dBTP
    constexpr double underTheLimit = -23.0;

    bool noFfmpeg()   { return false; }

    /** Every alarm heard, and every change of the sources, in order. */
    struct Heard final : Monitor::Listener
    {
        struct Event
        {
            bool started;
            AlarmKind kind;

            bool operator== (const Event& other) const noexcept   { return started == other.started && kind == other.kind; }
        };

        void alarmStarted (Source&, AlarmKind kind) override   { events.push_back ({ true, kind }); }
        void alarmEnded (Source&, AlarmKind kind) override     { events.push_back ({ false, kind }); }
        void sourcesChanged() override                          { ++changes; }

        std::vector<Event> events;
        int changes = 0;
    };

    struct Watched
    {
        Watched()
        {
            monitor.addListener (&heard);
            source = monitor.add (SourceDescription::stream ("http://h/a.m3u8"));
            source->getEngine().prepare (rate, (unsigned) channels);
        }

        ~Watched()   { monitor.removeListener (&heard); }

        /** A tick's worth of a tone at this peak level, then the tick. */
        void run (double milliseconds, double dbfs)
        {
            for (double done = 0; done < milliseconds; done += tickMs)
            {
                if (source != nullptr)
                {
                    const auto samples = testsignals::makeSine (tickMs / 1000.0, dbfs, channels, rate);
                    source->getEngine().analyseBlock (samples.data(), samples.size() / channels);
                }

                nowMs += tickMs;
                monitor.tick (nowMs);
            }
        }

        Monitor monitor { &noFfmpeg, &noFfmpeg };
        Heard heard;
        Source* source = nullptr;
        double nowMs = juce::Time::getMillisecondCounterHiRes() + 1000.0;   // after the source's start
    };

    using Event = Heard::Event;
    const Event started { true, AlarmKind::truePeak };
    const Event ended { false, AlarmKind::truePeak };
}

TEST (MonitorAlarms, EachStartAndEndIsHeardOnce)
{
    struct Case
    {
        const char* what;
        std::function<void (Watched&)> then;
        std::vector<Event> expected;
        int changes;   // sourcesChanged heard by then
    };

    const Case cases[] = {
        { "raised, and held while the peaks go on", [] (Watched& w) { w.run (3000, overTheLimit); }, { started }, 0 },
        { "raised, and ended 10 s after the peaks stopped", [] (Watched& w) { w.run (12000, underTheLimit); },
          { started, ended }, 0 },
        { "switched off while raised", [] (Watched& w)
          {
              w.monitor.setAlarmEnabled (*w.source, AlarmKind::truePeak, false);
              w.monitor.setAlarmEnabled (*w.source, AlarmKind::truePeak, false);   // again: nothing new
              w.run (3000, overTheLimit);
          },
          { started, ended }, 1 },
        { "switched off and on again", [] (Watched& w)
          {
              w.monitor.setAlarmEnabled (*w.source, AlarmKind::truePeak, false);
              w.monitor.setAlarmEnabled (*w.source, AlarmKind::truePeak, true);
              w.run (1000, overTheLimit);
          },
          { started, ended, started }, 2 },
        { "its source removed", [] (Watched& w) { w.monitor.remove (*w.source); w.source = nullptr; w.run (1000, overTheLimit); },
          { started, ended }, 1 },
        { "its source replaced", [] (Watched& w)
          {
              w.source = &w.monitor.replace (*w.source, SourceDescription::stream ("http://h/b.m3u8"));
              w.run (1000, overTheLimit);   // the new source's engine is not prepared: nothing measured
          },
          { started, ended }, 1 },
    };

    for (const auto& c : cases)
    {
        Watched watched;
        watched.heard.changes = 0;
        watched.run (500, overTheLimit);
        ASSERT_EQ (watched.heard.events, std::vector<Event> { started }) << c.what;
        EXPECT_TRUE (watched.source->getStatus().alarms.contains (AlarmKind::truePeak)) << c.what;

        c.then (watched);
        EXPECT_EQ (watched.heard.events, c.expected) << c.what;
        EXPECT_EQ (watched.heard.changes, c.changes) << c.what;
    }
}

TEST (MonitorAlarms, AnAlarmSwitchedOffStaysOffForThePanelsNextSource)
{
    Watched watched;
    watched.monitor.setAlarmEnabled (*watched.source, AlarmKind::truePeak, false);
    watched.monitor.setAlarmEnabled (*watched.source, AlarmKind::silence, false);
    ASSERT_TRUE (watched.source->getDisabledAlarms().contains (AlarmKind::truePeak));

    auto& next = watched.monitor.replace (*watched.source, SourceDescription::stream ("http://h/b.m3u8"));
    EXPECT_EQ (next.getDisabledAlarms(), watched.monitor.describe()[0].disabledAlarms);
    EXPECT_TRUE (next.getDisabledAlarms().contains (AlarmKind::truePeak));
    EXPECT_TRUE (next.getDisabledAlarms().contains (AlarmKind::silence));
    EXPECT_FALSE (next.getDisabledAlarms().contains (AlarmKind::down));

    watched.source = &next;
    next.getEngine().prepare (rate, (unsigned) channels);
    watched.run (1000, overTheLimit);
    EXPECT_TRUE (watched.heard.events.empty());
}

TEST (MonitorAlarms, ASourceTakesTheNumbersOfItsTarget)
{
    struct Case { const char* key; double loudness, tolerance, truePeakLimit; };
    const Case cases[] = {
        { "", -23.0, 1.0, -1.0 },            // none chosen: EBU R 128
        { "atsc-a85", -24.0, 2.0, -2.0 },
        { "music-14", -14.0, 1.0, -1.0 },
        { "unknown", -23.0, 1.0, -1.0 },
    };

    for (const auto& c : cases)
    {
        Monitor monitor { &noFfmpeg, &noFfmpeg };
        auto* source = monitor.add (SourceDescription::stream ("http://h/a.m3u8").withTarget (c.key));
        ASSERT_NE (source, nullptr);
        const auto& target = source->getTarget();
        EXPECT_EQ (target.loudness, c.loudness) << c.key;
        EXPECT_EQ (target.tolerance, c.tolerance) << c.key;
        EXPECT_EQ (target.truePeakLimit, c.truePeakLimit) << c.key;
    }
}
