// What a panel chose for its source (the reading its compact tile shows large, the window of its
// integrated loudness, its target) stays with the monitor: each change is reported once, so the
// session is saved, and a replaced source hands it to the panel's next one. The sources are
// streams that cannot play (FFmpeg counts as missing).
#include "sources/Monitor.h"

#include "support/SourceDescriptionPrinter.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    // Given for both of the monitor's checks, so FFmpeg counts as missing and the streams never
    // play.
    bool noFfmpeg()   { return false; }

    // Counts sourcesChanged calls; each case sets the count back to zero first, so it counts only
    // that case's action.
    struct Changes final : Monitor::Listener
    {
        void sourcesChanged() override   { ++count; }
        int count = 0;
    };
}

TEST (MonitorPanelChoices, ATileReadingIsReportedOnceAndKeptByTheNextSource)
{
    Monitor monitor { &noFfmpeg, &noFfmpeg };
    Source* source = monitor.add (SourceDescription::stream ("http://h/a.m3u8"));
    Monitor otherMonitor { &noFfmpeg, &noFfmpeg };
    Source* elsewhere = otherMonitor.add (SourceDescription::stream ("http://h/x.m3u8"));
    Changes changes;
    monitor.addListener (&changes);

    // Build the description expected for the a or b URL with a given reading; it is compared with
    // what the monitor describes after each step.
    const auto onA = [] (TileReading reading) { return SourceDescription::stream ("http://h/a.m3u8").withTileReading (reading); };
    const auto onB = [] (TileReading reading) { return SourceDescription::stream ("http://h/b.m3u8").withTileReading (reading); };

    struct Case
    {
        const char* what;
        std::function<void()> act;
        int changes;
        SourceDescription described;
    };

    // The cases run in order on one shared source and build on each other: the replace cases
    // reassign the pointer, so later cases act on the newest source. Choosing a reading already
    // set, or acting on another monitor's source, reports nothing. A replacement keeps the reading
    // the panel chose, even when the new description asks for short-term.
    const Case cases[] = {
        { "the integrated loudness chosen", [&] { monitor.setTileReading (*source, TileReading::integrated); }, 1,
          onA (TileReading::integrated) },
        { "chosen again", [&] { monitor.setTileReading (*source, TileReading::integrated); }, 0,
          onA (TileReading::integrated) },
        { "a source of another monitor", [&] { monitor.setTileReading (*elsewhere, TileReading::momentary); }, 0,
          onA (TileReading::integrated) },
        { "the source replaced", [&] { source = &monitor.replace (*source, SourceDescription::stream ("http://h/b.m3u8")); }, 1,
          onB (TileReading::integrated) },
        { "the momentary loudness chosen", [&] { monitor.setTileReading (*source, TileReading::momentary); }, 1,
          onB (TileReading::momentary) },
        { "replaced by a description that asks for short-term",
          [&] { source = &monitor.replace (*source, onA (TileReading::shortTerm)); }, 1, onA (TileReading::momentary) },
        { "short-term chosen", [&] { monitor.setTileReading (*source, TileReading::shortTerm); }, 1,
          onA (TileReading::shortTerm) },
    };

    for (const auto& c : cases)
    {
        changes.count = 0;
        c.act();
        EXPECT_EQ (changes.count, c.changes) << c.what;
        ASSERT_EQ (monitor.size(), 1) << c.what;
        EXPECT_EQ (monitor.describe().front(), c.described) << c.what;
        EXPECT_EQ (source->getTileReading(), c.described.tileReading) << c.what;
    }

    // elsewhere was never changed by its own monitor, so it keeps shortTerm, the reading a stream
    // described without one starts with.
    EXPECT_EQ (elsewhere->getTileReading(), TileReading::shortTerm) << "another monitor's source is left alone";
    monitor.removeListener (&changes);
}

TEST (MonitorPanelChoices, ASourceAddedTakesTheReadingItsDescriptionNames)
{
    Monitor monitor { &noFfmpeg, &noFfmpeg };

    // Each reading in turn is taken by add and given back unchanged by describe. The sources pile
    // up in one monitor, and each is checked through its own pointer.
    for (const auto reading : { TileReading::shortTerm, TileReading::integrated, TileReading::momentary })
    {
        const auto description = SourceDescription::stream ("http://h/a.m3u8").withTileReading (reading);
        auto* source = monitor.add (description);
        ASSERT_NE (source, nullptr);
        EXPECT_EQ (source->getTileReading(), reading);
        EXPECT_EQ (source->describe(), description);
    }
}
