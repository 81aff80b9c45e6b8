// The loudness log's collector on a real Monitor: its sources' engines are fed by the test (the
// streams cannot play: FFmpeg counts as missing), the monotonic and UTC clocks are the test's.
// One row per source per second with the right values, outages, markers and programme rows;
// and what the log stores of a URL and says of a programme.
#include <gtest/gtest.h>

#include <cmath>

#include "app/LogCollector.h"
#include "app/LogSchema.h"
#include "app/LogSourceName.h"
#include "app/LogVerdict.h"
#include "metering/LoudnessEngine.h"
#include "support/Signals.h"

#include <functional>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    constexpr int channels = 2;
    constexpr juce::int64 startUtcMs = 1797206400000 - 2500;   // 2.5 s before a UTC midnight
    constexpr double tolerance = 0.1;

    bool noFfmpeg()   { return false; }

    /** A monitor whose sources the test feeds, and a collector on it that keeps every batch. */
    struct LoggedMonitor
    {
        Source& addStream (const juce::String& url)
        {
            auto* source = monitor.add (SourceDescription::stream (url));
            source->getEngine().prepare (rate, (unsigned) channels);
            return *source;
        }

        /** Feeds this much of a 1 kHz tone into the source now (-23 dBFS peak: -23 LUFS). */
        static void feed (Source& source, double seconds, double dbfs = -23.0)
        {
            if (seconds <= 0.0)
                return;

            const auto samples = testsignals::makeSine (seconds, dbfs, channels, rate);
            source.getEngine().analyseBlock (samples.data(), samples.size() / channels);
        }

        /** Half a second on, a tick; another half, a tick and the collector's poll at the next
            UTC second. */
        void runSecond()
        {
            monitor.tick (monoMs + 500.0);
            monoMs += 1000.0;
            monitor.tick (monoMs);
            utcMs += 1000;
            collector.poll();
        }

        /** The first row of the source's in the last batch. */
        const LogBatch::Second* lastRowOf (int panel) const
        {
            if (batches.empty())
                return nullptr;

            for (const auto& row : batches.back().seconds)
                if (row.source.panel == panel)
                    return &row;

            return nullptr;
        }

        std::vector<const char*> markerKinds() const
        {
            std::vector<const char*> kinds;

            for (const auto& batch : batches)
                for (const auto& marker : batch.markers)
                    kinds.push_back (marker.kind);

            return kinds;
        }

        Monitor monitor { &noFfmpeg, &noFfmpeg };
        double monoMs = juce::Time::getMillisecondCounterHiRes() + 1000.0;   // after every source's start
        juce::int64 utcMs = startUtcMs;
        std::vector<LogBatch> batches;
        LogCollector collector { monitor, [this] (LogBatch batch) { batches.push_back (std::move (batch)); },
                                 [this] { return utcMs; } };
    };
}

TEST (LogCollector, EverySourceHasARowEverySecondWithItsReadings)
{
    LoggedMonitor logged;
    auto& fed = logged.addStream ("https://user:secret@example.test:8443/live/a.m3u8?token=abc#t=3");
    logged.addStream ("http://example.test/quiet.m3u8");
    logged.monitor.setTarget (*logged.monitor.get (1), "atsc-a85");

    for (int second = 0; second < 4; ++second)
    {
        LoggedMonitor::feed (fed, 1.0);
        logged.runSecond();
        ASSERT_EQ (logged.batches.size(), (size_t) second + 1);

        const auto& batch = logged.batches.back();
        EXPECT_EQ (batch.utcSecond, startUtcMs / 1000 + second);
        ASSERT_EQ (batch.seconds.size(), 2u);

        const auto* row = logged.lastRowOf (1);
        ASSERT_NE (row, nullptr);
        const auto readings = fed.getEngine().getReadings();
        EXPECT_EQ (row->frames, rate);
        EXPECT_FALSE (row->outage);
        EXPECT_EQ (row->momentary, readings.momentary);
        EXPECT_EQ (row->shortTerm, readings.shortTerm);
        EXPECT_EQ (row->integrated, readings.integrated);
        EXPECT_EQ (row->loudnessRange, readings.loudnessRange);
        ASSERT_EQ (row->slices.size(), 10u) << "a second of audio is ten 100-ms slices";

        for (const auto energy : row->slices)
            EXPECT_NEAR (-0.691 + 10.0 * std::log10 (energy), -23.0, tolerance);

        ASSERT_TRUE (row->truePeak.has_value() && row->samplePeak.has_value());
        EXPECT_NEAR (*row->truePeak, -23.0, tolerance) << "the tone's peak, in this second";
        EXPECT_NEAR (*row->samplePeak, -23.0, tolerance);
        EXPECT_EQ (row->healthText, fed.getStatus().healthText);
        EXPECT_EQ (row->healthLevel, (int) fed.getStatus().healthLevel);
        EXPECT_EQ (row->source.kind, "stream");
        EXPECT_EQ (row->source.name, "https://example.test:8443/live/a.m3u8");
        EXPECT_EQ (row->source.targetKey, "ebu-r128");
        EXPECT_EQ (row->source.targetLufs, -23.0);
        EXPECT_EQ (row->source.targetToleranceLu, 1.0);
        EXPECT_EQ (row->source.targetTruePeakDbtp, -1.0);

        const auto* quiet = logged.lastRowOf (2);
        ASSERT_NE (quiet, nullptr);
        EXPECT_EQ (quiet->frames, 0);
        EXPECT_FALSE (quiet->momentary.has_value());
        EXPECT_TRUE (quiet->slices.empty());
        EXPECT_FALSE (quiet->truePeak.has_value());
        EXPECT_EQ (quiet->source.name, "http://example.test/quiet.m3u8");
        EXPECT_EQ (quiet->source.targetKey, "atsc-a85");
        EXPECT_EQ (quiet->source.targetLufs, -24.0);
        EXPECT_EQ (quiet->source.targetTruePeakDbtp, -2.0);
    }

    // Four seconds of a 1 kHz stereo sine of -23 dBFS peak: -23 LUFS.
    const auto* row = logged.lastRowOf (1);
    ASSERT_TRUE (row->integrated.has_value());
    EXPECT_NEAR (*row->integrated, -23.0, tolerance);
    EXPECT_NEAR (*row->shortTerm, *row->integrated, tolerance);
}

TEST (LogCollector, AnOutageIsASecondThatNoAudioCovered)
{
    // Each second: the audio fed at its middle, the frames and outage expected of its row. A
    // segment of 3 s lasts into the seconds after it, which are not an outage.
    struct Step { double fedSeconds; juce::int64 frames; bool outage; };
    const std::vector<Step> steps {
        { 1.0, rate, false },
        { 0.0, 0, false },       // the audio before lasted half into it
        { 0.0, 0, true },
        { 0.0, 0, true },
        { 3.0, 3 * rate, false },
        { 0.0, 0, false },
        { 0.0, 0, false },
        { 0.0, 0, false },       // the segment lasts half into it
        { 0.0, 0, true },
        { 0.5, rate / 2, false },
    };

    LoggedMonitor logged;
    auto& source = logged.addStream ("http://example.test/a.m3u8");

    for (size_t i = 0; i < steps.size(); ++i)
    {
        logged.monitor.tick (logged.monoMs + 500.0);
        LoggedMonitor::feed (source, steps[i].fedSeconds);
        logged.runSecond();

        const auto* row = logged.lastRowOf (1);
        ASSERT_NE (row, nullptr);
        EXPECT_EQ (row->frames, steps[i].frames) << "second " << i;
        EXPECT_EQ (row->outage, steps[i].outage) << "second " << i;
    }
}

TEST (LogCollector, SecondsMissedByAStalledThreadHaveRowsOfTheirOwn)
{
    // How far the clock moved between two polls, and the batches that makes.
    struct Case { juce::int64 movedMs; size_t batches; };
    const std::vector<Case> cases { { 400, 0 }, { 1000, 1 }, { 3000, 3 }, { 3600 * 1000, (size_t) LogCollector::longestGapFilled },
                                    { -5000, 0 } };

    for (const auto& c : cases)
    {
        LoggedMonitor logged;
        auto& source = logged.addStream ("http://example.test/a.m3u8");
        logged.utcMs = startUtcMs / 1000 * 1000;
        logged.collector.poll();
        logged.batches.clear();
        LoggedMonitor::feed (source, 1.0);

        logged.utcMs += c.movedMs;
        logged.collector.poll();
        ASSERT_EQ (logged.batches.size(), c.batches) << c.movedMs;

        // Every second once, in order, ending with the one before now; the frames in the last.
        for (size_t i = 0; i < logged.batches.size(); ++i)
        {
            EXPECT_EQ (logged.batches[i].utcSecond, logged.utcMs / 1000 - (juce::int64) (logged.batches.size() - i));
            ASSERT_EQ (logged.batches[i].seconds.size(), 1u);
            EXPECT_EQ (logged.batches[i].seconds[0].frames, i + 1 == logged.batches.size() ? rate : 0) << c.movedMs;
        }
    }
}

TEST (LogCollector, EventsOfTheMonitorAreMarked)
{
    using Action = std::function<void (Monitor&)>;
    struct Case
    {
        const char* what;
        Action action;
        std::vector<juce::String> kinds;   // the markers of the next batch
        std::vector<juce::String> details;
    };

    const std::vector<Case> cases {
        { "nothing", [] (Monitor&) {}, {}, {} },
        { "a source added", [] (Monitor& m) { m.add (SourceDescription::stream ("http://h/b.m3u8")); },
          { LogSchema::markerSourceStart }, { "added" } },
        { "a RESET of one", [] (Monitor& m) { m.resetMeasurement (*m.get (0)); }, { LogSchema::markerReset }, { "" } },
        { "a RESET of all", [] (Monitor& m) { m.add (SourceDescription::stream ("http://h/b.m3u8")); m.resetAll(); },
          { LogSchema::markerSourceStart, LogSchema::markerReset, LogSchema::markerReset }, { "added", "", "" } },
        { "a target chosen", [] (Monitor& m) { m.setTarget (*m.get (0), "music-14"); }, { LogSchema::markerTarget }, { "music-14" } },
        { "the same target again", [] (Monitor& m) { m.setTarget (*m.get (0), m.get (0)->getTargetKey()); }, {}, {} },
        { "a source replaced", [] (Monitor& m) { m.replace (*m.get (0), SourceDescription::stream ("http://h/c.m3u8")); },
          { LogSchema::markerSourceEnd, LogSchema::markerSourceStart }, { "replaced", "replacing another source" } },
        { "a source removed", [] (Monitor& m) { m.remove (*m.get (0)); }, { LogSchema::markerSourceEnd }, { "removed" } },
        { "a programme started", [] (Monitor& m) { m.toggleProgramme (*m.get (0)); }, { LogSchema::markerProgrammeStart }, {} },
        { "a programme started and stopped", [] (Monitor& m) { m.toggleProgramme (*m.get (0)); m.toggleProgramme (*m.get (0)); },
          { LogSchema::markerProgrammeStart, LogSchema::markerProgrammeStop }, {} },
        { "a source removed while its programme runs", [] (Monitor& m) { m.toggleProgramme (*m.get (0)); m.remove (*m.get (0)); },
          { LogSchema::markerProgrammeStart, LogSchema::markerProgrammeStop, LogSchema::markerSourceEnd }, {} },
    };

    for (const auto& c : cases)
    {
        LoggedMonitor logged;
        logged.addStream ("http://h/a.m3u8");
        logged.runSecond();
        logged.batches.clear();

        c.action (logged.monitor);
        logged.runSecond();
        ASSERT_EQ (logged.batches.size(), 1u) << c.what;

        const auto& markers = logged.batches.back().markers;
        ASSERT_EQ (markers.size(), c.kinds.size()) << c.what;

        for (size_t i = 0; i < markers.size(); ++i)
        {
            EXPECT_EQ (juce::String (markers[i].kind), c.kinds[i]) << c.what;
            EXPECT_GE (markers[i].timeMs, startUtcMs) << c.what;

            if (i < c.details.size())
                EXPECT_EQ (markers[i].detail, c.details[i]) << c.what;
        }

        // Rows for the sources there are, markers or not; the next batch has no markers again.
        EXPECT_EQ (logged.batches.back().seconds.size(), (size_t) logged.monitor.size()) << c.what;
        logged.runSecond();
        EXPECT_TRUE (logged.batches.back().markers.empty()) << c.what;
    }
}

TEST (LogCollector, AnAlarmIsMarkedAsItStartsAndEnds)
{
    // A tone of -0.5 dBFS peaks over EBU R 128's limit of -1 dBTP: the true-peak alarm at once.
    constexpr double overTheLimit = -0.5;
    const juce::String key = AlarmKinds::keyOf (AlarmKind::truePeak);
    struct Case
    {
        const char* what;
        std::function<void (Monitor&, Source&)> then;
        std::vector<juce::String> kinds;
        std::vector<juce::String> details;
    };

    const std::vector<Case> cases {
        { "raised", [] (Monitor&, Source&) {}, { LogSchema::markerAlarmStart }, { key } },
        { "raised and switched off", [] (Monitor& m, Source& s) { m.setAlarmEnabled (s, AlarmKind::truePeak, false); },
          { LogSchema::markerAlarmStart, LogSchema::markerAlarmEnd }, { key, key } },
        { "raised and its source removed", [] (Monitor& m, Source& s) { m.remove (s); },
          { LogSchema::markerAlarmStart, LogSchema::markerAlarmEnd, LogSchema::markerSourceEnd }, { key, key, "removed" } },
        { "switched off before", [] (Monitor&, Source&) {}, {}, {} },
    };

    for (const auto& c : cases)
    {
        LoggedMonitor logged;
        auto& source = logged.addStream ("http://h/a.m3u8");
        logged.runSecond();
        logged.batches.clear();

        if (c.kinds.empty())
            logged.monitor.setAlarmEnabled (source, AlarmKind::truePeak, false);

        LoggedMonitor::feed (source, 0.5, overTheLimit);
        logged.monitor.tick (logged.monoMs + 100.0);
        c.then (logged.monitor, source);
        logged.runSecond();

        std::vector<juce::String> kinds, details;

        for (const auto& batch : logged.batches)
            for (const auto& marker : batch.markers)
                if (juce::String (marker.kind) != LogSchema::markerSourceStart)
                {
                    kinds.push_back (marker.kind);
                    details.push_back (marker.detail);
                }

        EXPECT_EQ (kinds, c.kinds) << c.what;
        EXPECT_EQ (details, c.details) << c.what;
    }
}

TEST (LogCollector, AStoppedProgrammeIsARowWithItsVerdict)
{
    LoggedMonitor logged;
    auto& source = logged.addStream ("http://h/a.m3u8");
    EXPECT_FALSE (logged.monitor.isProgrammeRunning (source));

    logged.monitor.toggleProgramme (source);
    EXPECT_TRUE (logged.monitor.isProgrammeRunning (source));
    LoggedMonitor::feed (source, 4.0, -30.0);   // -30 LUFS: under EBU R 128's -23 +-1
    logged.runSecond();
    EXPECT_TRUE (logged.batches.back().programmes.empty());

    logged.monitor.toggleProgramme (source);
    EXPECT_FALSE (logged.monitor.isProgrammeRunning (source));
    logged.runSecond();

    const auto& programmes = logged.batches.back().programmes;
    ASSERT_EQ (programmes.size(), 1u);
    const auto& programme = programmes[0];
    EXPECT_EQ (programme.key, logged.batches.back().seconds[0].key);
    EXPECT_LE (programme.startMs, programme.endMs);
    EXPECT_TRUE (programme.name.endsWith ("Z"));
    EXPECT_EQ (programme.name, juce::Time (programme.startMs).toISO8601 (false).upToFirstOccurrenceOf (".", false, false) + "Z");
    EXPECT_EQ (programme.verdict, LogVerdict::of (source.getEngine().stopProgramme(), LoudnessTarget::of (LoudnessTarget::Preset::ebuR128)));
    ASSERT_TRUE (programme.integrated.has_value());
    EXPECT_NEAR (*programme.integrated, -30.0, tolerance) << "the programme's own audio";
    EXPECT_NE (programme.verdict, "pass") << programme.verdict;
}

TEST (LogSourceName, AStreamIsStoredWithoutWhatMayBeSecret)
{
    struct Case { SourceDescription source; juce::String stored; };
    const std::vector<Case> cases {
        { SourceDescription::device ("Built-in Audio: Mic"), "Built-in Audio: Mic" },
        { SourceDescription::device ("name?with@odd#chars"), "name?with@odd#chars" },
        { SourceDescription::stream ("http://h/a.m3u8"), "http://h/a.m3u8" },
        { SourceDescription::stream ("https://user:pass@h:8443/a.m3u8"), "https://h:8443/a.m3u8" },
        { SourceDescription::stream ("https://user@h/a.mpd"), "https://h/a.mpd" },
        { SourceDescription::stream ("https://u:p@ss@h/a"), "https://h/a" },
        { SourceDescription::stream ("https://h/a.m3u8?token=secret&x=1"), "https://h/a.m3u8" },
        { SourceDescription::stream ("https://h/a.m3u8#frag"), "https://h/a.m3u8" },
        { SourceDescription::stream ("https://h/path@segment/a.m3u8"), "https://h/path@segment/a.m3u8" },
        { SourceDescription::stream ("https://h?next=http://u:p@x/"), "https://h" },
        { SourceDescription::stream ("rtmp://u:p@h"), "rtmp://h" },
        { SourceDescription::stream ("https://www.youtube.com/watch?v=abc"), "https://www.youtube.com/watch" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LogSourceName::of (c.source), c.stored) << c.source.name;
}

TEST (LogVerdict, AProgrammeIsJudgedAgainstItsTarget)
{
    struct Case { std::optional<double> integrated, maxTruePeak; LoudnessTarget::Preset preset; juce::String verdict; };
    using P = LoudnessTarget::Preset;
    const std::vector<Case> cases {
        { -23.0, -3.0, P::ebuR128, "pass" },
        { -22.0, -1.0, P::ebuR128, "pass" },                    // on the edges
        { -24.0, {}, P::ebuR128, "pass" },
        { -21.99, -3.0, P::ebuR128, "integrated -21.99 LUFS above -23 +-1 LU" },
        { -24.004, -3.0, P::ebuR128, "pass" },                  // -24.00 as stored
        { -24.006, -3.0, P::ebuR128, "integrated -24.01 LUFS below -23 +-1 LU" },
        { -23.0, -0.99, P::ebuR128, "true peak -0.99 dBTP over -1 dBTP" },
        { -30.0, 0.5, P::ebuR128, "integrated -30 LUFS below -23 +-1 LU; true peak 0.5 dBTP over -1 dBTP" },
        { {}, -5.0, P::ebuR128, "no integrated loudness" },
        { -25.9, -2.0, P::atscA85, "pass" },
        { -24.0, -1.5, P::atscA85, "true peak -1.5 dBTP over -2 dBTP" },
        { -16.0, -1.5, P::streaming, "pass" },
        { -24.0, -1.5, P::streaming, "integrated -24 LUFS below -16 +-1 LU" },
        { -14.5, -1.0, P::music, "pass" },
    };

    for (const auto& c : cases)
    {
        ProgrammeReadings readings;
        readings.integrated = c.integrated;
        readings.maxTruePeak = c.maxTruePeak;
        EXPECT_EQ (LogVerdict::of (readings, LoudnessTarget::of (c.preset)), c.verdict)
            << c.integrated.value_or (0.0) << " " << c.maxTruePeak.value_or (0.0);
    }
}
