/*
 * Exercises MainGridComponent, the grid of meter panels, through the same entry points a user's
 * actions reach: footer buttons via buttonClicked, key presses, combo-box and chooser callbacks,
 * close buttons and double-clicks. Each test builds a testsupport::MonitoredGrid, which holds the
 * grid next to a monitor of its sources, and sizes it with setBounds so that layout runs. The
 * tests then check panel bounds, titles, the descriptions from describePanels and the identity of
 * each panel's engine and history. Table-driven cases often act one after another on the same
 * grid, so each case starts from the state the previous one left. Tests that need live measurement
 * first install a TemporaryAlsaConfig and then pump the message loop so the panels' timers run.
 */
#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/FakeYtDlp.h"
#include "support/LoopbackHttpServer.h"
#include "support/SourceDescriptionPrinter.h"
#include "support/TestAudioDevice.h"
#include "support/MonitoredGrid.h"
#include "ui/AlarmMenu.h"
#include "ui/MainGridComponent.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
    using R = juce::Rectangle<int>;

    // Clicks a footer button by calling the grid's buttonClicked directly rather than going
    // through the button, so the effect has happened by the time this returns. A failed ASSERT
    // here returns only from this helper; the calling test goes on and its later expectations then
    // report the fault.
    void press (MainGridComponent& grid, const char* buttonId, int times = 1)
    {
        // Buttons are found by their component ID ("add", "remove", "reset", "report"), so
        // renaming an ID in the grid breaks every test that presses it.
        auto* button = dynamic_cast<juce::Button*> (grid.findChildWithID (buttonId));
        ASSERT_NE (button, nullptr) << buttonId;

        for (int i = 0; i < times; ++i)
            grid.buttonClicked (button);
    }

    // Collects the panel titles in grid order. Many tests compare this whole array at once, which
    // checks both the count and the renumbering of the "#n" suffixes.
    juce::StringArray titlesOf (const MainGridComponent& grid)
    {
        juce::StringArray titles;
        for (int i = 0; i < grid.getNumMeters(); ++i)
            titles.add (grid.getMeter (i)->getTitle());
        return titles;
    }
}

// Without any capture device the grid is cheap to fill with many meters ("No Device" on a
// machine without a sound card).
struct GridWithoutDevices : ::testing::Test
{
    // Built before each test body and torn down after it; the empty list leaves ALSA with no
    // configured capture device for the test's lifetime.
    testaudio::TemporaryAlsaConfig alsa { {} };
};

// The grid's area is 892 x 560 from (4, 48); each panel is its cell less 3 on every side, the
// cells as near 16:10 as the number of panels allows (GridShapeTests has the shapes).
TEST_F (GridWithoutDevices, PanelBoundsAt900x650)
{
    // Each row is independent of the previous one. The loop below presses "add" or "remove" until
    // the grid holds exactly `meters` panels, so the rows may appear in any order of counts.
    struct Case { int meters; int index; R expected; };
    const Case cases[] = {
        { 1, 0, { 7, 51, 886, 554 } },
        { 2, 0, { 7, 51, 440, 554 } },      // side by side
        { 2, 1, { 453, 51, 440, 554 } },
        { 3, 0, { 7, 51, 440, 274 } },
        { 3, 1, { 453, 51, 440, 274 } },
        { 3, 2, { 7, 331, 440, 274 } },
        { 5, 2, { 602, 51, 291, 274 } },
        { 5, 3, { 7, 331, 291, 274 } },
        { 5, 4, { 304, 331, 291, 274 } },   // the middle of the second row
        { 10, 3, { 676, 51, 217, 181 } },   // four columns
        { 10, 8, { 7, 424, 217, 181 } },    // third row, holding two panels
        { 10, 9, { 230, 424, 217, 181 } },
        { 16, 15, { 676, 471, 217, 134 } }, // four by four
    };

    testsupport::MonitoredGrid monitored;

    MainGridComponent& grid = monitored.grid;
    // Layout only runs once the grid has a size, so bounds are set before any panel is added or
    // measured.
    grid.setBounds (0, 0, 900, 650);

    for (const auto& c : cases)
    {
        while (grid.getNumMeters() < c.meters)
            press (grid, "add");
        while (grid.getNumMeters() > c.meters)
            press (grid, "remove");

        // The streamed message names the count and index, so a failing row can be found among the
        // thirteen.
        EXPECT_EQ (grid.getMeter (c.index)->getBounds(), c.expected) << c.meters << " meters, panel " << c.index;
    }
}

TEST_F (GridWithoutDevices, FooterButtons)
{
    // `text` is a juce::String rather than a C string so that the UTF-8 byte sequence below
    // compares as the decoded text the button shows.
    struct Case { const char* id; juce::String text; R expected; };
    const Case cases[] = {
        { "add",    "+",                                              { 6, 616, 30, 30 } },
        { "remove", juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")), { 39, 616, 30, 30 } },
        { "reset",  "RESET",                                          { 75, 616, 60, 30 } },
        { "report", "Report...",                                      { 141, 616, 70, 30 } },
    };

    testsupport::MonitoredGrid monitored;

    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);

    for (const auto& c : cases)
    {
        auto* button = dynamic_cast<juce::Button*> (grid.findChildWithID (c.id));
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getButtonText(), c.text) << c.id;
        EXPECT_EQ (button->getBounds(), c.expected) << c.id;
    }
}

TEST_F (GridWithoutDevices, AddAndRemoveKeepOneMeterAtLeast)
{
    testsupport::MonitoredGrid monitored;
    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);

    // Without a capture device the slots are "No Device"; a machine's own sound card would
    // still be opened, so the name is taken from the first title.
    ASSERT_EQ (grid.getNumMeters(), 1);
    // The slot name is derived from whatever the first title holds, so the checks that follow pass
    // whether or not the machine's own device is opened.
    const auto firstTitle = grid.getMeter (0)->getTitle();
    ASSERT_TRUE (firstTitle.endsWith (" #1")) << firstTitle;
    // Dropping the last three characters removes the " #1" that the previous line proved present.
    const auto name = firstTitle.dropLastCharacters (3);
    if (! testaudio::machineHasSoundCard())
    {
        EXPECT_EQ (name, "No Device");
    }

    // With only one panel, "remove" must be a no-op rather than leave the grid empty.
    press (grid, "remove");
    EXPECT_EQ (grid.getNumMeters(), 1) << "the last meter stays";

    // Two presses grow the grid from one panel to three. The titles are renumbered from 1 and each
    // panel's meter index equals its position.
    press (grid, "add", 2);
    EXPECT_EQ (titlesOf (grid), juce::StringArray (name + " #1", name + " #2", name + " #3"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (grid.getMeter (i)->getMeterIndex(), i);

    press (grid, "remove");
    EXPECT_EQ (titlesOf (grid), juce::StringArray (name + " #1", name + " #2"));
}

TEST (GridWithDevice, MetersFollowTheirSources)
{
    // A single ALSA capture device named "Grid capture" is configured, so a new device panel opens
    // it and is titled after it.
    testaudio::TemporaryAlsaConfig alsa { { { "Grid capture" } } };
    testsupport::MonitoredGrid monitored;
    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);
    auto* first = grid.getMeter (0);
    EXPECT_EQ (first->getTitle(), "Grid capture #1");

    // The panel's combo boxes report the user's choices; the grid answers them.
    auto* typeBox = dynamic_cast<juce::ComboBox*> (first->findChildWithID ("sourceType"));
    // sendNotificationSync makes the combo box call its listener before setSelectedId returns, so
    // the panel has already switched when the next line checks it. Id 2 is the same value
    // chooseSourceType uses for Stream.
    typeBox->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (first->isStreamMode());
    EXPECT_EQ (first->getTitle(), "Stream #1 (no URL)") << "the title follows the source at once";

    // The added panel starts on the device even though the first panel is now a stream; a new
    // panel does not copy its neighbour's source.
    press (grid, "add");
    EXPECT_EQ (titlesOf (grid), juce::StringArray ("Stream #1 (no URL)", "Grid capture #2"));
    EXPECT_TRUE (grid.getMeter (0)->isStreamMode());
    EXPECT_FALSE (grid.getMeter (1)->isStreamMode());

    auto* deviceBox = dynamic_cast<juce::ComboBox*> (grid.getMeter (1)->findChildWithID ("device"));
    ASSERT_GE (deviceBox->getNumItems(), 1);
    EXPECT_EQ (deviceBox->getText(), "Grid capture");

    // Id 1 switches the first panel back to Device, again synchronously.
    dynamic_cast<juce::ComboBox*> (grid.getMeter (0)->findChildWithID ("sourceType"))
        ->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (grid.getMeter (0)->isStreamMode());
    EXPECT_EQ (dynamic_cast<juce::ComboBox*> (grid.getMeter (0)->findChildWithID ("device"))->getText(), "Grid capture")
        << "switching back to Device lists and selects the opened device";
    EXPECT_EQ (grid.getMeter (0)->getTitle(), "Grid capture #1") << "and the title names the device again";

    // The channel label is only set on a tick, so the "STEREO" text is checked after
    // monitored.tick().
    monitored.tick();
    EXPECT_EQ (dynamic_cast<juce::Label*> (grid.getMeter (1)->findChildWithID ("channels"))->getText(), "STEREO");
}

//==============================================================================
namespace
{
    /** What a panel shows and measures: a panel that goes on untouched keeps all of it. */
    struct PanelState
    {
        // Pointers to the panel and to its engine are kept so that identity, not just equal
        // values, can be compared: an equal pointer shows the same component and engine were kept
        // rather than rebuilt.
        const MeterViewComponent* panel;
        const LoudnessEngine* engine;
        // A history count that drops shows the history was cleared; one that is equal or larger
        // shows it was kept.
        int historyCount;
        MeterViewComponent::Readings readings;
        // The text in the URL editor, which can differ from the URL the panel is actually
        // streaming when it was typed but never submitted.
        juce::String typedText;
        LoudnessTarget::Preset target;
    };

    juce::TextEditor* urlEditorOf (const MeterViewComponent& panel)
    {
        return dynamic_cast<juce::TextEditor*> (panel.findChildWithID ("url"));
    }

    PanelState stateOf (const MeterViewComponent& panel)
    {
        // Assumes every panel has a child with ID "url" that is a TextEditor, including panels in
        // Device mode.
        return { &panel, panel.getEngine(), panel.getHistoryCount(), panel.getDisplayedReadings(),
                 urlEditorOf (panel)->getText(), panel.getTarget() };
    }

    std::vector<PanelState> statesOf (const MainGridComponent& grid)
    {
        std::vector<PanelState> states;
        for (int i = 0; i < grid.getNumMeters(); ++i)
            states.push_back (stateOf (*grid.getMeter (i)));
        return states;
    }

    // The readings are compared exactly. That holds because nothing pumps the message loop between
    // taking the two snapshots, so the panels' timers cannot add new measurements in between.
    void expectUntouched (const PanelState& before, const PanelState& after, const std::string& what)
    {
        EXPECT_EQ (after.panel, before.panel) << what;
        EXPECT_EQ (after.engine, before.engine) << what;
        EXPECT_EQ (after.historyCount, before.historyCount) << what;
        EXPECT_EQ (after.readings.momentary, before.readings.momentary) << what;
        EXPECT_EQ (after.readings.integrated, before.readings.integrated) << what;
        EXPECT_EQ (after.readings.maxMomentary, before.readings.maxMomentary) << what;
        EXPECT_EQ (after.readings.samplePeakLeft, before.readings.samplePeakLeft) << what;
        EXPECT_EQ (after.typedText, before.typedText) << what;
        EXPECT_EQ (after.target, before.target) << what;
    }

    /** Picks a target in a panel's chooser, as its menu does. */
    void chooseTarget (MeterViewComponent& panel, LoudnessTarget::Preset preset)
    {
        // The cast result is used without a check, so a panel lacking a TargetChooser with ID
        // "target" would crash the test rather than fail it.
        dynamic_cast<TargetChooser*> (panel.findChildWithID ("target"))->choose (preset);
    }

    void chooseSourceType (MeterViewComponent& panel, bool stream)
    {
        // Id 2 selects Stream and 1 selects Device; the synchronous notification applies the
        // switch before this returns.
        dynamic_cast<juce::ComboBox*> (panel.findChildWithID ("sourceType"))
            ->setSelectedId (stream ? 2 : 1, juce::sendNotificationSync);
    }

    /** Runs the message loop (the panels' timers) until every device panel reads its device
        and every panel has recorded a few history points. */
    bool runUntilMeasuring (const MainGridComponent& grid)
    {
        // Gives up after 20000 and returns false, which the callers turn into a failed ASSERT
        // rather than waiting forever.
        return testsupport::pumpMessagesUntil ([&grid]
        {
            for (int i = 0; i < grid.getNumMeters(); ++i)
            {
                const auto* panel = grid.getMeter (i);

                // A panel is not yet ready with fewer than 3 history points. A device panel is
                // also not ready while its momentary reading is below -60.0, which keeps waiting
                // until the device's signal actually reaches the meter. Stream panels skip that
                // second check.
                if (panel->getHistoryCount() < 3 || (! panel->isStreamMode() && panel->getDisplayedReadings().momentary < -60.0))
                    return false;
            }
            // Every panel passed both checks, so the wait ends.
            return true;
        }, 20000);
    }

    // Points at port 1 on the loopback address. It is only ever typed into an editor and never
    // submitted, so the panel stays "(no URL)".
    const juce::String typedUrl = "http://127.0.0.1:1/typed-not-sent.m3u8";

    /** Three panels on the capture device, the second on the "Music -14" target, the third
        switched to "Stream" with a URL typed but not sent, all measuring. */
    struct ThreeRunningPanels
    {
        testsupport::MonitoredGrid monitored;
        // A reference into the member declared just above, so `monitored` must stay declared first
        // for the reference to bind to a constructed object.
        MainGridComponent& grid = monitored.grid;

        ThreeRunningPanels()
        {
            grid.setBounds (0, 0, 900, 650);
            // One panel plus two presses gives three panels, all first opened on the capture
            // device.
            press (grid, "add", 2);
            chooseTarget (*grid.getMeter (1), LoudnessTarget::Preset::music);
            chooseSourceType (*grid.getMeter (2), true);
            // The false argument sets the text without sending a change notification, so the URL
            // stays typed and is not submitted.
            urlEditorOf (*grid.getMeter (2))->setText (typedUrl, false);
        }
    };
}

TEST (GridWithDevice, AddingRemovingAndClosingLeaveTheOtherPanelsAsTheyWere)
{
    testaudio::TemporaryAlsaConfig alsa { { { "Grid capture" } } };

    struct Case
    {
        const char* what;
        std::function<void (MainGridComponent&)> change;
        // Entry i is the position in the "before" snapshot of the panel that now sits at position
        // i; for example { 0, 2 } means the former third panel now sits second.
        std::vector<int> keptPanels;   // where each panel now comes from
        juce::StringArray titles;
    };

    const Case cases[] = {
        { "\"+\"", [] (MainGridComponent& g) { press (g, "add"); },
          { 0, 1, 2 }, { "Grid capture #1", "Grid capture #2", "Stream #3 (no URL)", "Grid capture #4" } },
        { "\"-\"", [] (MainGridComponent& g) { press (g, "remove"); },
          { 0, 1 }, { "Grid capture #1", "Grid capture #2" } },
        { "closing the middle panel", [] (MainGridComponent& g) { g.removePanel (1); },
          { 0, 2 }, { "Grid capture #1", "Stream #2 (no URL)" } },
        { "closing the first panel", [] (MainGridComponent& g) { g.removePanel (0); },
          { 1, 2 }, { "Grid capture #1", "Stream #2 (no URL)" } },
        { "closing an invalid index", [] (MainGridComponent& g) { g.removePanel (3); },
          { 0, 1, 2 }, { "Grid capture #1", "Grid capture #2", "Stream #3 (no URL)" } },
    };

    for (const auto& c : cases)
    {
        // A fresh grid is built for each case, so unlike the sequential tables the cases here do
        // not affect one another.
        ThreeRunningPanels three;
        auto& grid = three.grid;
        ASSERT_TRUE (runUntilMeasuring (grid)) << c.what;
        const auto before = statesOf (grid);

        c.change (grid);

        EXPECT_EQ (titlesOf (grid), c.titles) << c.what;
        for (size_t i = 0; i < c.keptPanels.size(); ++i)
        {
            expectUntouched (before[(size_t) c.keptPanels[i]], stateOf (*grid.getMeter ((int) i)),
                             std::string (c.what) + ", panel " + std::to_string (i));
            // The meter index must follow the panel's new position after a removal, not stay at
            // the position it was created with.
            EXPECT_EQ (grid.getMeter ((int) i)->getMeterIndex(), (int) i) << c.what;
        }
    }
}

TEST (GridWithDevice, CloseButtonRemovesItsPanelAndTheOthersGoOn)
{
    testaudio::TemporaryAlsaConfig alsa { { { "Grid capture" } } };
    ThreeRunningPanels three;
    auto& grid = three.grid;
    ASSERT_TRUE (runUntilMeasuring (grid));
    const auto before = statesOf (grid);

    auto closeButton = [&grid] (int index)
    {
        // Each panel carries its own close button with ID "close".
        return dynamic_cast<juce::Button*> (grid.getMeter (index)->findChildWithID ("close"));
    };

    ASSERT_NE (closeButton (1), nullptr);
    EXPECT_EQ (closeButton (1)->getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xc3\x97")));
    EXPECT_TRUE (closeButton (1)->getTooltip().isNotEmpty());

    // triggerClick goes through the button itself. The panel count is then awaited on the message
    // loop, so the removal is not required to have happened by the time triggerClick returns.
    closeButton (1)->triggerClick();
    // The test fails if the count has not reached 2 within 5000.
    ASSERT_TRUE (testsupport::pumpMessagesUntil ([&grid] { return grid.getNumMeters() == 2; }, 5000));

    EXPECT_EQ (titlesOf (grid), juce::StringArray ("Grid capture #1", "Stream #2 (no URL)"));

    // The panels kept running meanwhile: their histories went on from where they were.
    for (auto [now, was] : { std::pair { 0, 0 }, std::pair { 1, 2 } })
    {
        const auto after = stateOf (*grid.getMeter (now));
        EXPECT_EQ (after.panel, before[(size_t) was].panel) << now;
        EXPECT_EQ (after.engine, before[(size_t) was].engine) << now;
        // Messages were pumped while waiting, so histories may have grown; they must not have been
        // cleared, hence GE rather than EQ.
        EXPECT_GE (after.historyCount, before[(size_t) was].historyCount) << now;
        EXPECT_EQ (after.typedText, before[(size_t) was].typedText) << now;
    }

    closeButton (0)->triggerClick();
    ASSERT_TRUE (testsupport::pumpMessagesUntil ([&grid] { return grid.getNumMeters() == 1; }, 5000));
    EXPECT_EQ (titlesOf (grid), juce::StringArray ("Stream #1 (no URL)"));
    // After two removals the former third panel is first, and its meter index is now 0.
    EXPECT_EQ (grid.getMeter (0)->getMeterIndex(), 0) << "its events now name the first slot";

    EXPECT_FALSE (closeButton (0)->isEnabled()) << "the last panel cannot be closed";
    // A click on the disabled button, followed by 300 of pumping, must leave the last panel in
    // place.
    closeButton (0)->triggerClick();
    testsupport::pumpMessagesFor (300);
    EXPECT_EQ (grid.getNumMeters(), 1);

    press (grid, "add");
    // Adding a second panel enables the close buttons again, including the one on the panel that
    // was alone.
    EXPECT_TRUE (closeButton (0)->isEnabled());
    EXPECT_TRUE (closeButton (1)->isEnabled());
}

TEST (GridWithDevice, ResetOfSixteenPanelsClearsEachPanelAndKeepsItsEngine)
{
    testaudio::TemporaryAlsaConfig alsa { { { "Grid capture" } } };
    // Fifteen stream panels with no URL and one device panel first, so the grid reaches sixteen
    // panels without needing sixteen devices.
    std::vector<SourceDescription> sixteen (16, SourceDescription::stream ({}));
    sixteen[0] = SourceDescription::device ({});

    // The sources are handed over at construction, so the grid opens with one panel per entry.
    testsupport::MonitoredGrid monitored (sixteen);

    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);
    ASSERT_EQ (grid.getNumMeters(), 16);
    // Every panel must hold history points before RESET, otherwise a count of 0 afterwards would
    // prove nothing.
    ASSERT_TRUE (runUntilMeasuring (grid));
    const auto before = statesOf (grid);

    press (grid, "reset");

    for (int i = 0; i < 16; ++i)
    {
        const auto after = stateOf (*grid.getMeter (i));
        // RESET clears the measurements but keeps each panel's LoudnessEngine object; the pointer
        // is compared to prove it.
        EXPECT_EQ (after.engine, before[(size_t) i].engine) << i;
        EXPECT_EQ (after.historyCount, 0) << i;
        // After RESET the maximum momentary reading and the left sample peak read exactly -70.0.
        EXPECT_EQ (after.readings.maxMomentary, -70.0) << i;
        EXPECT_EQ (after.readings.samplePeakLeft, -70.0) << i;
    }

    EXPECT_TRUE (runUntilMeasuring (grid)) << "the device panel measures again after RESET";
}

TEST (GridWithDevice, OpensOnePanelPerSourceInOrder)
{
    testaudio::TemporaryAlsaConfig alsa { { { "Grid capture" }, { "Other capture" } } };
    // A URL on the loopback server that refuses connections, so stream panels carry a real URL
    // without receiving audio.
    const juce::String url = testsupport::LoopbackHttpServer::refusedUrl ("/live.m3u8");
    AlarmSet loudnessOff;
    loudnessOff.set (AlarmKind::loudness);
    // Sets every choice a description can carry away from its default, to check that all of them
    // survive a round trip through a panel.
    const auto withChoices = SourceDescription::stream (url).withTarget ("music-14").withIntegration (IntegrationWindow::lastHour)
                                 .withDisabledAlarms (loudnessOff).withTileReading (TileReading::momentary);

    struct Case
    {
        const char* what;
        std::vector<SourceDescription> sources;
        juce::StringArray titles;
        std::vector<SourceDescription> described;
    };

    const juce::String ebu = "ebu-r128";
    const Case cases[] = {
        { "nothing", {}, { "Grid capture #1" }, { SourceDescription::device ("Grid capture").withTarget (ebu) } },
        { "a stream without URL, a device by name, a stream",
          { SourceDescription::stream ({}), SourceDescription::device ("Other capture").withTarget ("atsc-a85"),
            SourceDescription::stream (url).withTarget ("streaming-16") },
          { "Stream #1 (no URL)", "Other capture #2", "Stream #3 " + url },
          { SourceDescription::stream ({}).withTarget (ebu), SourceDescription::device ("Other capture").withTarget ("atsc-a85"),
            SourceDescription::stream (url).withTarget ("streaming-16") } },
        { "an unknown target", { SourceDescription::device ("Other capture").withTarget ("louder") },
          { "Other capture #1" }, { SourceDescription::device ("Other capture").withTarget (ebu) } },
        { "a device that is gone", { SourceDescription::device ("Unplugged capture") },
          { "No Device #1" }, { SourceDescription::device ("Unplugged capture").withTarget (ebu) } },
        { "a stream with every choice of its panel", { withChoices }, { "Stream #1 " + url }, { withChoices } },
        { "only a source beyond the limits", { SourceDescription::stream ("http://a\nb") },
          { "Grid capture #1" }, { SourceDescription::device ("Grid capture").withTarget (ebu) } },
    };

    for (const auto& c : cases)
    {
        // Each case builds its own grid. No setBounds is needed, because titles and descriptions
        // do not depend on layout.
        testsupport::MonitoredGrid monitored (c.sources);
        MainGridComponent& grid = monitored.grid;
        EXPECT_EQ (titlesOf (grid), c.titles) << c.what;
        EXPECT_EQ (grid.describePanels(), c.described) << c.what;
    }
}

TEST_F (GridWithoutDevices, OpensAtMostTheMostPanels)
{
    // Six more sources than maxCount are offered, and the grid opens only the first maxCount.
    testsupport::MonitoredGrid monitored (std::vector<SourceDescription> (SourceDescription::maxCount + 6, SourceDescription::stream ({})));
    MainGridComponent& grid = monitored.grid;
    EXPECT_EQ (grid.getNumMeters(), SourceDescription::maxCount);

    // addPanels returns how many panels it actually added, 0 when the grid is already full.
    EXPECT_EQ (grid.addPanels ({ SourceDescription::stream ({}) }), 0);
    press (grid, "add");
    EXPECT_EQ (grid.getNumMeters(), SourceDescription::maxCount);
    // The last panel is still the last stream from the constructor, so the refused "add" neither
    // replaced nor renumbered anything.
    EXPECT_EQ (grid.getMeter (SourceDescription::maxCount - 1)->getTitle(),
               "Stream #" + juce::String (SourceDescription::maxCount) + " (no URL)");
}

TEST_F (GridWithoutDevices, ReportsEveryChangeOfThePanelsAndNothingElse)
{
    testsupport::MonitoredGrid monitored;
    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);
    int changes = 0;
    // onPanelsChanged is counted per case to check that only changes to what describePanels
    // returns are reported, each exactly once.
    grid.onPanelsChanged = [&changes] { ++changes; };
    // Taken from the default panel so the expectations do not depend on which device the machine
    // opens.
    const auto device = grid.describePanels().front();
    const auto stream = [] (const juce::String& url) { return SourceDescription::stream (url).withTarget ("ebu-r128"); };
    const auto onMusic = [] (const SourceDescription& panel) { return panel.withTarget ("music-14"); };
    const juce::String url = testsupport::LoopbackHttpServer::refusedUrl ("/live.m3u8");
    // The loudness alarm's item in the panel menu; choosing it toggles that alarm, as the two
    // cases below that use it show.
    const auto loudnessItem = AlarmMenu::itemIdOf (AlarmKind::loudness);
    // Checks the second panel's tile reading inside an action, where it can be seen before the
    // next case changes it.
    const auto tileShows = [&grid] (TileReading reading) { EXPECT_EQ (grid.getMeter (1)->getTileReading(), reading); };
    AlarmSet loudnessOff;
    loudnessOff.set (AlarmKind::loudness);

    struct Case
    {
        const char* what;
        std::function<void()> act;
        int reports;
        std::vector<SourceDescription> panels;
    };

    // These cases run in order on one grid, so each expected description builds on the one before
    // it.
    const Case cases[] = {
        { "\"+\"", [&] { press (grid, "add"); }, 1, { device, device } },
        { "switching to Stream", [&] { chooseSourceType (*grid.getMeter (1), true); }, 1,
          { device, stream ({}) } },
        { "sending a URL", [&] { urlEditorOf (*grid.getMeter (1))->setText (url, false); grid.getMeter (1)->submitUrl(); },
          1, { device, stream (url) } },
        { "choosing a target", [&] { chooseTarget (*grid.getMeter (1), LoudnessTarget::Preset::music); }, 1,
          { device, onMusic (stream (url)) } },
        { "RESET", [&] { press (grid, "reset"); }, 0, { device, onMusic (stream (url)) } },
        { "choosing the last hour", [&] { grid.getMeter (1)->onIntegrationWindowChosen (1, IntegrationWindow::lastHour); }, 1,
          { device, onMusic (stream (url)).withIntegration (IntegrationWindow::lastHour) } },
        { "choosing since RESET", [&] { grid.getMeter (1)->onIntegrationWindowChosen (1, IntegrationWindow::sinceReset); }, 1,
          { device, onMusic (stream (url)) } },
        { "switching the loudness alarm off", [&] { grid.getMeter (1)->panelMenuItemChosen (loudnessItem); }, 1,
          { device, onMusic (stream (url)).withDisabledAlarms (loudnessOff) } },
        { "switching it on again", [&] { grid.getMeter (1)->panelMenuItemChosen (loudnessItem); }, 1,
          { device, onMusic (stream (url)) } },
        { "choosing the integrated loudness for the tile", [&] {
              // The panel index passed to onTileReadingChosen is 1, the second panel, matching the
              // panel the call is made on.
              grid.getMeter (1)->onTileReadingChosen (1, TileReading::integrated); tileShows (TileReading::integrated); }, 1,
          { device, onMusic (stream (url)).withTileReading (TileReading::integrated) } },
        { "choosing it again", [&] { grid.getMeter (1)->onTileReadingChosen (1, TileReading::integrated); }, 0,
          { device, onMusic (stream (url)).withTileReading (TileReading::integrated) } },
        { "choosing short-term again", [&] {
              grid.getMeter (1)->onTileReadingChosen (1, TileReading::shortTerm); tileShows (TileReading::shortTerm); }, 1,
          { device, onMusic (stream (url)) } },
        { "showing a panel alone and the wall again", [&] { grid.showAlone (1); grid.showWall(); }, 0,
          { device, onMusic (stream (url)) } },
        { "starting and stopping a programme", [&] { grid.toggleProgramme (1); grid.toggleProgramme (1); }, 0,
          { device, onMusic (stream (url)) } },
        { "the label timer", [&] { monitored.tick(); }, 0, { device, onMusic (stream (url)) } },
        { "adding no panels", [&] { grid.addPanels ({}); }, 0, { device, onMusic (stream (url)) } },
        { "switching back to Device", [&] { chooseSourceType (*grid.getMeter (1), false); }, 1, { device, onMusic (device) } },
        { "adding sources", [&] { grid.addPanels ({ SourceDescription::stream (url) }); }, 1,
          { device, onMusic (device), onMusic (stream (url)) } },
        { "closing the first panel", [&] { grid.removePanel (0); }, 1, { onMusic (device), onMusic (stream (url)) } },
        { "\"-\"", [&] { press (grid, "remove"); }, 1, { onMusic (device) } },
        { "\"-\" on the last panel", [&] { press (grid, "remove"); }, 0, { onMusic (device) } },
    };

    for (const auto& c : cases)
    {
        // Reset before each action so each case counts only its own reports.
        changes = 0;
        c.act();
        EXPECT_EQ (changes, c.reports) << c.what;
        EXPECT_EQ (grid.describePanels(), c.panels) << c.what;
    }
}

// Twelve panels in 1900 x 1040 are four columns by three rows: cells of 473 x 317.
TEST_F (GridWithoutDevices, EveryTargetNameFitsWhenTwelvePanelsFill1900x1040)
{
    testsupport::MonitoredGrid monitored (std::vector<SourceDescription> (12, SourceDescription::device ({})));
    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 1900, 1040);

    for (int i = 0; i < grid.getNumMeters(); ++i)
    {
        auto& panel = *grid.getMeter (i);
        // Assumes every panel, device or stream, has a TargetChooser under ID "target".
        auto* chooser = dynamic_cast<TargetChooser*> (panel.findChildWithID ("target"));

        for (auto preset : LoudnessTarget::allPresets)
        {
            // Sets each preset directly on the panel. After each one the chooser must show the
            // preset's whole name in the narrow panel width of a 1900 x 1040 window.
            panel.setTarget (preset);
            EXPECT_TRUE (chooser->showsWholeName()) << LoudnessTarget::of (preset).name << " in panel " << i;
        }

        // Longer target names must not take room away from the device box below 150 pixels wide.
        EXPECT_GE (panel.findChildWithID ("device")->getWidth(), 150) << "the device box keeps room in panel " << i;
    }
}

TEST_F (GridWithoutDevices, Keys)
{
    testsupport::MonitoredGrid monitored;
    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);
    // commandModifier is the key that JUCE reads as Ctrl on Linux and Windows, so "Ctrl+N" here is
    // a command-modifier press.
    const auto ctrl = juce::ModifierKeys::commandModifier;

    struct Case { const char* what; juce::KeyPress key; bool handled; int meters; bool historyCleared; };
    // Cases run in order on one grid: after Ctrl+N the count stays 2 because no later key adds or
    // removes a panel.
    const Case cases[] = {
        { "Ctrl+N", juce::KeyPress ('n', ctrl, 0), true, 2, false },
        { "Ctrl+R", juce::KeyPress ('r', ctrl, 0), true, 2, true },
        { "F11 (the window's)", juce::KeyPress (juce::KeyPress::F11Key), false, 2, false },
        { "N alone", juce::KeyPress ('n'), false, 2, false },
        { "Ctrl+Q", juce::KeyPress ('q', ctrl, 0), false, 2, false },
        { "Ctrl+M without a focused panel", juce::KeyPress ('m', ctrl, 0), true, 2, false },
    };

    for (const auto& c : cases)
    {
        // A history point in every panel, so that a reset shows.
        for (int i = 0; i < grid.getNumMeters(); ++i)
            for (int tick = 0; tick < 3; ++tick)
                grid.getMeter (i)->timerCallback();

        EXPECT_EQ (grid.keyPressed (c.key), c.handled) << c.what;
        EXPECT_EQ (grid.getNumMeters(), c.meters) << c.what;
        // Only Ctrl+R is expected to clear the first panel's history; all other keys leave the
        // points just added.
        EXPECT_EQ (grid.getMeter (0)->getHistoryCount() == 0, c.historyCleared) << c.what;
    }
}

TEST_F (GridWithoutDevices, ProgrammeAndReportKeys)
{
    testsupport::MonitoredGrid monitored;
    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);
    int reportsAsked = 0;
    grid.onReportRequested = [&reportsAsked] { ++reportsAsked; };
    const auto ctrl = juce::ModifierKeys::commandModifier;
    // The monitor's first source, whose programme state every case checks.
    auto& only = *monitored.monitor.get (0);

    // With one panel, Ctrl+M acts on it even when nothing has the focus.
    struct Case { const char* what; std::function<void()> act; bool running; int reports; };
    const Case cases[] = {
        { "Ctrl+M",          [&] { EXPECT_TRUE (grid.keyPressed (juce::KeyPress ('m', ctrl, 0))); }, true, 0 },
        { "Ctrl+M again",    [&] { EXPECT_TRUE (grid.keyPressed (juce::KeyPress ('m', ctrl, 0))); }, false, 0 },
        { "the panel's dot", [&] { grid.getMeter (0)->onProgrammeToggled (0); }, true, 0 },
        { "Ctrl+E",          [&] { EXPECT_TRUE (grid.keyPressed (juce::KeyPress ('e', ctrl, 0))); }, true, 1 },
        { "Report...",       [&] { press (grid, "report"); }, true, 2 },
        { "a second panel, and Ctrl+M with no panel focused", [&] {
              // After adding a second panel, Ctrl+M with no focused panel must leave the first
              // panel's programme running, since the grid cannot tell which panel is meant.
              press (grid, "add");
              EXPECT_EQ (grid.focusedMeter(), nullptr);
              grid.keyPressed (juce::KeyPress ('m', ctrl, 0)); }, true, 2 },
    };

    for (const auto& c : cases)
    {
        c.act();
        EXPECT_EQ (monitored.monitor.isProgrammeRunning (only), c.running) << c.what;
        EXPECT_EQ (reportsAsked, c.reports) << c.what;
    }
}

//==============================================================================
namespace
{
    /** A double-click at the panel's centre, as the mouse delivers it. */
    void doubleClick (juce::Component& component)
    {
        // The same time is used for the event time and the mouse-down time, so the event looks
        // like a single instant double-click.
        const auto now = juce::Time::getCurrentTime();
        const auto centre = component.getLocalBounds().getCentre().toFloat();
        // Calls mouseDoubleClick directly with a click count of 2 and the component as both origin
        // and event component, so the desktop's real mouse dispatch and its timing are bypassed.
        component.mouseDoubleClick (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                                      juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                                      juce::MouseInputSource::defaultPressure,
                                                      juce::MouseInputSource::defaultOrientation,
                                                      juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                                      juce::MouseInputSource::defaultTiltY, &component, &component, now,
                                                      centre, now, 2, false));
    }

    const juce::KeyPress enterKey { juce::KeyPress::returnKey };
    const juce::KeyPress escapeKey { juce::KeyPress::escapeKey };
    const R wholeGridAt900x650 { 7, 51, 886, 554 };   // the grid's area less 3 on every side, as a lone panel's

    /** The panel shown alone (or none) is what the grid says, the only one visible, over the
        whole grid; the hidden panels keep their sources and go on ticking. */
    void expectShown (const MainGridComponent& grid, const Monitor& monitor, int alone, const std::vector<R>& wall,
                      const R& aloneBounds, const char* what)
    {
        // ASSERT stops the check for this case at the first mismatch, since later comparisons
        // index panels by the expected layout.
        ASSERT_EQ (grid.getPanelShownAlone(), alone) << what;
        ASSERT_EQ (monitor.size(), grid.getNumMeters()) << what;

        for (int i = 0; i < grid.getNumMeters(); ++i)
        {
            const auto& panel = *grid.getMeter (i);
            // With alone below 0 the wall is shown and every panel is visible; otherwise only the
            // panel at index alone is.
            EXPECT_EQ (panel.isVisible(), alone < 0 || i == alone) << what << ", panel " << i;
            // The hidden panels must keep the same source objects the monitor holds, not just be
            // hidden.
            EXPECT_EQ (panel.getSource(), monitor.get (i)) << what << ", panel " << i;
            // Every panel's timer must keep running while hidden, so measurement continues behind
            // the single panel.
            EXPECT_TRUE (panel.isTimerRunning()) << what << ", panel " << i;

            if (i == alone)
                EXPECT_EQ (panel.getBounds(), aloneBounds) << what;
            else if (alone < 0 && (size_t) grid.getNumMeters() == wall.size())
                EXPECT_EQ (panel.getBounds(), wall[(size_t) i]) << what << ", panel " << i;
        }
    }
}

TEST_F (GridWithoutDevices, APanelShownAloneHasTheWholeGridAndEscReturnsToTheWall)
{
    testsupport::MonitoredGrid monitored (std::vector<SourceDescription> (4, SourceDescription::device ({})));
    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);
    // Four panels in 900 x 650 form two columns by two rows, each panel 440 x 274.
    const std::vector<R> wall { { 7, 51, 440, 274 }, { 453, 51, 440, 274 }, { 7, 331, 440, 274 }, { 453, 331, 440, 274 } };

    // aloneBounds defaults to the whole grid at 900 x 650, so only the cases that resize the
    // window set it.
    struct Case { const char* what; std::function<void()> act; int alone; R aloneBounds = wholeGridAt900x650; };
    const Case cases[] = {
        { "the wall to start with", [] {}, -1 },
        { "a double-click on the third panel", [&] { doubleClick (*grid.getMeter (2)); }, 2 },
        { "Esc", [&] { EXPECT_TRUE (grid.keyPressed (escapeKey)); }, -1 },
        { "Esc on the wall is left to others", [&] { EXPECT_FALSE (grid.keyPressed (escapeKey)); }, -1 },
        { "Enter in the second panel", [&] { EXPECT_TRUE (grid.getMeter (1)->keyPressed (enterKey)); }, 1 },
        { "Enter in it again", [&] { EXPECT_TRUE (grid.getMeter (1)->keyPressed (enterKey)); }, -1 },
        { "a double-click on the last panel", [&] { doubleClick (*grid.getMeter (3)); }, 3 },
        { "a double-click on it again", [&] { doubleClick (*grid.getMeter (3)); }, -1 },
        { "the first panel asks", [&] { grid.getMeter (0)->onShowAloneRequested (0); }, 0 },
        { "another panel asks while the first is alone", [&] { grid.getMeter (2)->onShowAloneRequested (2); }, 2 },
        { "the window made larger", [&] { grid.setBounds (0, 0, 1000, 700); }, 2, { 7, 51, 986, 604 } },
        { "and smaller again", [&] { grid.setBounds (0, 0, 900, 650); }, 2 },
        { "ticks and RESET while alone", [&] { monitored.tick(); press (grid, "reset"); }, 2 },
        { "no such panel", [&] { grid.showAlone (-1); grid.showAlone (4); }, 2 },
        { "showWall", [&] { grid.showWall(); }, -1 },
        { "showWall on the wall", [&] { grid.showWall(); }, -1 },
        { "showAlone", [&] { grid.showAlone (1); }, 1 },
        { "Esc again", [&] { EXPECT_TRUE (grid.keyPressed (escapeKey)); }, -1 },
    };

    for (const auto& c : cases)
    {
        c.act();
        expectShown (grid, monitored.monitor, c.alone, wall, c.aloneBounds, c.what);
    }
}

TEST_F (GridWithoutDevices, AddingOrRemovingPanelsWhileOneIsAloneReturnsToTheWall)
{
    testsupport::MonitoredGrid monitored (std::vector<SourceDescription> (4, SourceDescription::device ({})));
    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);

    struct Case { const char* what; int alone; std::function<void()> act; int meters; };
    const Case cases[] = {
        { "the panel alone removed", 2, [&] { grid.removePanel (2); }, 3 },
        { "another panel removed", 1, [&] { grid.removePanel (0); }, 2 },
        { "\"-\"", 0, [&] { press (grid, "remove"); }, 1 },
        { "\"+\"", 0, [&] { press (grid, "add"); }, 2 },
        { "Ctrl+N", 1, [&] { grid.keyPressed (juce::KeyPress ('n', juce::ModifierKeys::commandModifier, 0)); }, 3 },
        { "sources added from elsewhere", 2, [&] { grid.addPanels ({ SourceDescription::stream ({}) }); }, 4 },
        { "the panel alone closed", 3, [&] {
              // The close click is applied through the message loop, so the test waits for the
              // count to drop before checking the view.
              grid.getMeter (3)->onCloseClicked (3);
              EXPECT_TRUE (testsupport::pumpMessagesUntil ([&grid] { return grid.getNumMeters() == 3; }, 5000)); }, 3 },
        { "the last panel but one removed", 0, [&] { grid.removePanel (1); grid.removePanel (1); }, 1 },
    };

    for (const auto& c : cases)
    {
        // Each case first shows a given panel alone, so that what follows its action is known to
        // start from that view.
        grid.showAlone (c.alone);
        ASSERT_EQ (grid.getPanelShownAlone(), c.alone) << c.what;

        // Any add or remove, whether of the lone panel or another, must end with the wall shown;
        // expectShown is called with -1 and no layout.
        c.act();

        ASSERT_EQ (grid.getNumMeters(), c.meters) << c.what;
        // Wall bounds are skipped here because the panel count changes from case to case.
        expectShown (grid, monitored.monitor, -1, {}, {}, c.what);
    }

    // The one panel left can be shown alone too.
    grid.showAlone (0);
    // With a single panel, showing it alone still gives it the whole grid area.
    expectShown (grid, monitored.monitor, 0, {}, wholeGridAt900x650, "the only panel alone");
}

TEST_F (GridWithoutDevices, EachPanelShowsTheTileReadingItsSourceKeeps)
{
    // One stream per tile reading, so each panel starts with a different one.
    const TileReading readings[] = { TileReading::momentary, TileReading::shortTerm, TileReading::integrated };
    std::vector<SourceDescription> sources;

    for (auto reading : readings)
        sources.push_back (SourceDescription::stream ({}).withTileReading (reading));

    testsupport::MonitoredGrid monitored (sources);
    MainGridComponent& grid = monitored.grid;
    grid.setBounds (0, 0, 900, 650);
    ASSERT_EQ (grid.getNumMeters(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (grid.getMeter (i)->getTileReading(), readings[i]) << "panel " << i;

        // Its next source keeps it too.
        chooseSourceType (*grid.getMeter (i), false);
        EXPECT_EQ (grid.getMeter (i)->getTileReading(), readings[i]) << "panel " << i << " on a device";
        // The description written back keeps the tile reading too, not only the panel's display.
        EXPECT_EQ (grid.describePanels()[(size_t) i].tileReading, readings[i]) << "panel " << i << " on a device";
    }
}
