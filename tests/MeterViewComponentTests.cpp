/*
 * Checks MeterViewComponent by calling its timerCallback directly, with no running timer, so that
 * every tick happens at a known point. Readings reach the panel through a FedSource and its
 * LoudnessEngine: audio is analysed into the engine, or readings are set on it, and the next tick
 * copies them into the panel. A clock set with setClock stands in for real time, and that clock
 * decides when a history point is recorded. Other tests cover the control row's callbacks and
 * geometry, the target chooser, and the alarm menu and frame.
 */
#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/EngineReadings.h"
#include "support/FedSource.h"
#include "support/Signals.h"
#include "ui/AlarmFrame.h"
#include "ui/MeterViewComponent.h"

#include <cmath>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace
{
    //==========================================================================
    // Timer tick

    /** Counts the repaints a component asks for, through JUCE's cached-image hook. */
    struct RepaintCounter : juce::CachedComponentImage
    {
        // Every repaint request adds one here, whether it asks for the whole component or only
        // part of it, so the count is the number of times the panel asked to be repainted.
        int requests = 0;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override                         { ++requests; return false; }
        bool invalidate (const juce::Rectangle<int>&) override { ++requests; return false; }
        void releaseResources() override {}
    };

    // Calls timerCallback straight away, so each call is exactly one tick.
    void tick (MeterViewComponent& panel, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            panel.timerCallback();
    }

    juce::String labelText (MeterViewComponent& panel, const char* id)
    {
        auto* label = dynamic_cast<juce::Label*> (panel.findChildWithID (id));
        // A missing child gives "<missing>" instead of a null dereference, so a failed comparison
        // shows a readable value.
        return label != nullptr ? label->getText() : juce::String ("<missing>");
    }

    // 1000 / 30 is about 33.3 ms per tick, so three ticks cover the tenth of a second between
    // history points.
    constexpr double msPerTick = 1000.0 / 30.0;

    /** A stream panel on a clock of its own: each reading of the clock moves it on by one tick's
        time, so every timer tick finds 1/30 s passed. Its audio is analysed as a decoder does,
        before the ticks that show it. */
    struct StreamPanel : ::testing::Test
    {
        StreamPanel()
        {
            // nowMs grows on every reading of the clock, so each tick finds 1/30 s passed. A test
            // that adds to nowMs by hand makes the next tick late by that amount.
            panel.setClock ([this] { return nowMs += msPerTick; });
            panel.setSource (&source);
        }

        /** Analyses a sine at once, as a decoder thread does when it arrives. */
        void analyseSine (double seconds, double dbfs, int rate = 48000)
        {
            // Two interleaved channels, so half the sample count is the number of frames passed to
            // the engine.
            auto samples = testsignals::makeSine (seconds, dbfs, 2, rate);
            engine.analyseBlock (samples.data(), samples.size() / 2);
        }

        // The clock starts at 1000 ms rather than zero.
        double nowMs = 1000.0;
        // Members are declared in this order for two reasons. engine can bind to the source's
        // engine when it is initialised. panel is destroyed before the source it points to.
        testsupport::FedSource source { SourceKind::stream, "http://127.0.0.1/live.m3u8" };
        LoudnessEngine& engine = source.getEngine();
        MeterViewComponent panel;
    };
}

// 30 ticks at 1/30 s make one second, and one second gives 10 points at a tenth of a second each.
TEST_F (StreamPanel, RecordsTenHistoryPointsPerSecondOfTicks)
{
    analyseSine (1.0, -23.0);
    tick (panel, 30);

    EXPECT_EQ (panel.getHistoryCount(), 10);
    // There has been no wrap yet, so the write index equals the count.
    EXPECT_EQ (panel.getHistoryWriteIndex(), 10);

    // One second of a -23 dBFS stereo sine was analysed: the newest point holds its loudness.
    EXPECT_NEAR (panel.getHistoryPoint (9).momentary, -23.0f, 0.1f);
    EXPECT_NEAR (panel.getDisplayedReadings().momentary, -23.0, 0.1);
    // Slot 10 has never been written, so it still holds the -70 floor that stands for empty.
    EXPECT_FLOAT_EQ (panel.getHistoryPoint (10).momentary, -70.0f);
}

TEST_F (StreamPanel, ALateTickAddsThePointsItOwes)
{
    // The history's time axis follows the clock: a tick that comes late (a modal dialog, a
    // slow paint) adds a point for every tenth of a second that passed.
    struct Case { const char* name; double lateMs; int expectedPoints; };
    // The expected counts follow from late time divided by 100 ms: 500 ms gives 5 points and 5000
    // ms gives 50. An hour would give 36000 points, but the panel adds at most one whole history.
    const Case cases[] = {
        { "on time",                  0.0,       0 },
        { "half a second late",       500.0,     5 },
        { "five seconds late",        5000.0,    50 },
        { "an hour late: one whole history", 3600000.0, MeterViewComponent::historySize },
    };

    // The first tick already records a point, since points fall at ticks 1, 4, 7 and so on. After
    // it, each group of three ticks in the loop ends in step.
    tick (panel);

    for (const auto& c : cases)
    {
        tick (panel, 3);   // in step again: a point every three ticks
        const auto before = panel.getHistoryCount();
        // Moves the shared clock on, so the next tick's own reading lands c.lateMs plus one tick
        // later.
        nowMs += c.lateMs;
        tick (panel);
        const auto added = panel.getHistoryCount() - before;
        EXPECT_GE (added, c.expectedPoints) << c.name;
        // One extra point is allowed, because the tick's own 1/30 s on top of the late time can
        // cross one more tenth of a second.
        EXPECT_LE (added, c.expectedPoints + 1) << c.name;
    }
}

TEST_F (StreamPanel, ShowsTheFormatAndTitleOfItsSource)
{
    // The source publishes its format on its own tick. The panel's tick then copies that format
    // into the labels.
    source.tick (nowMs);
    tick (panel);
    EXPECT_EQ (labelText (panel, "sampleRate"), "48000Hz");
    EXPECT_EQ (labelText (panel, "channels"), "STEREO");

    // Indexes count from zero but titles count from one, so index 4 is shown as "#5".
    panel.setMeterIndex (4);
    EXPECT_EQ (panel.getTitle(), "Stream #5 http://127.0.0.1/live.m3u8");
    EXPECT_TRUE (panel.isStreamMode());

    // Detaching the source takes the engine away too, so later ticks have nothing to read.
    panel.setSource (nullptr);
    tick (panel, 3);
    EXPECT_EQ (panel.getEngine(), nullptr);
}

namespace
{
    /** A left click at this point of the component, as the mouse delivers it. */
    void clickAt (juce::Component& component, juce::Point<float> position)
    {
        // Uses the same time for the event and for the press, with a click count of 1. The
        // position is given both as where the event happens and as where the mouse went down.
        const auto now = juce::Time::getCurrentTime();
        component.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                               juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                               juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                               juce::MouseInputSource::defaultTiltY, &component, &component, now,
                                               position, now, 1, false));
    }
}

TEST_F (StreamPanel, TheIntegratedRowShowsTheWindowItsSourceKeepsAndAClickAsksForTheNext)
{
    panel.setSize (900, 650);
    panel.setMeterIndex (2);
    // Collects every (panel index, window) pair the panel asks for, in order.
    std::vector<std::pair<int, IntegrationWindow>> asked;
    panel.onIntegrationWindowChosen = [&asked] (int index, IntegrationWindow window) { asked.emplace_back (index, window); };

    LoudnessReadings shown;
    shown.integrated = -23.0;
    shown.integratedLast10Minutes = -22.0;
    shown.integratedLastHour = -21.0;
    shown.integratedLast24Hours = -20.0;
    // Each window gets a value of its own (-23, -22, -21, -20), so the integrated readout shows
    // which window is in use.
    engine.setReadingsForTesting (shown);

    struct Case { IntegrationWindow window; const char* caption; double integrated; IntegrationWindow next; };
    const Case cases[] = {
        { IntegrationWindow::sinceReset,    "I",     -23.0, IntegrationWindow::last10Minutes },
        { IntegrationWindow::last10Minutes, "I 10m", -22.0, IntegrationWindow::lastHour },
        { IntegrationWindow::lastHour,      "I 1h",  -21.0, IntegrationWindow::last24Hours },
        { IntegrationWindow::last24Hours,   "I 24h", -20.0, IntegrationWindow::sinceReset },
    };

    for (const auto& c : cases)
    {
        source.setIntegrationWindow (c.window);   // as the monitor does when the grid asks
        tick (panel);
        // The caption follows the window the source keeps, not the one last clicked.
        EXPECT_EQ (panel.integratedCaption(), c.caption);
        EXPECT_DOUBLE_EQ (panel.getDisplayedReadings().integrated, c.integrated) << c.caption;

        asked.clear();
        clickAt (panel, panel.getIntegratedRowArea().getCentre());
        ASSERT_EQ (asked.size(), 1u) << c.caption;
        // The requests go round in a cycle: sinceReset, then 10 minutes, then 1 hour, then 24
        // hours, then back to sinceReset.
        EXPECT_EQ (asked[0], std::make_pair (2, c.next)) << c.caption;
        // A click only asks the grid. What is shown stays the same until the source's window
        // actually changes.
        EXPECT_EQ (panel.getIntegrationWindowShown(), c.window) << "the panel waits for the source to change";
    }

    asked.clear();
    // A point two row heights above the integrated row's centre lies on a different row.
    clickAt (panel, panel.getIntegratedRowArea().getCentre().translated (0.0f, -2.0f * panel.getIntegratedRowArea().getHeight()));
    EXPECT_TRUE (asked.empty()) << "a click on another row chooses nothing";
}

TEST_F (StreamPanel, TheProgrammeButtonAsksAndTheGraphsFootShowsARunningProgramme)
{
    panel.setSize (900, 650);
    panel.setMeterIndex (1);
    std::vector<int> toggled;
    panel.onProgrammeToggled = [&toggled] (int index) { toggled.push_back (index); };
    auto* button = dynamic_cast<juce::Button*> (panel.findChildWithID ("programme"));
    ASSERT_NE (button, nullptr);
    EXPECT_GT (button->getWidth(), 0) << "the control row has room for it";

    button->triggerClick();
    // triggerClick delivers the click through the message loop, so the loop has to run before
    // onProgrammeToggled is seen.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (toggled, std::vector<int> { 1 });

    tick (panel);
    EXPECT_EQ (panel.programmeText(), "") << "no programme runs";

    engine.startProgramme();
    // 3.723 s is expected to read 0:00:03, so the clock does not round a part second up to
    // 0:00:04.
    analyseSine (3723.0 / 1000.0, -23.0);   // 3.7 s of audio in the programme
    tick (panel);
    ASSERT_TRUE (panel.getProgrammeShown().running);
    const auto text = panel.programmeText();
    EXPECT_TRUE (text.contains ("0:00:03")) << text;
    EXPECT_TRUE (text.contains ("I -23.0 LUFS")) << text;
    EXPECT_TRUE (text.contains ("TP ")) << text;

    engine.stopProgramme();
    tick (panel);
    EXPECT_EQ (panel.programmeText(), "") << "a stopped programme leaves the graph";
}

TEST_F (StreamPanel, ResetDisplayClearsHistoryAndHeldValuesAtOnce)
{
    // 45 ticks with 1/30 s of sine each make 1.5 s of audio, and 45 / 3 gives 15 history points.
    for (int i = 0; i < 45; ++i)
    {
        analyseSine (1.0 / 30.0, -23.0);
        tick (panel);
    }

    ASSERT_EQ (panel.getHistoryCount(), 15);
    const auto before = panel.getDisplayedReadings();
    // The held maxima are well above the floor before the reset, so clearing them can be seen.
    ASSERT_GT (before.maxMomentary, -30.0);
    ASSERT_GT (before.samplePeakLeft, -30.0);

    // resetDisplay acts at once. The history and held values clear with no tick needed, while the
    // live values wait for the next tick.
    panel.resetDisplay();
    auto after = panel.getDisplayedReadings();

    EXPECT_EQ (panel.getHistoryCount(), 0);
    EXPECT_EQ (panel.getHistoryWriteIndex(), 0);
    // Slots spread across the ring, including the last one (3599), all read the -70 floor.
    for (int slot : { 0, 7, 14, 3599 })
        EXPECT_FLOAT_EQ (panel.getHistoryPoint (slot).shortTerm, -70.0f) << slot;

    for (double held : { after.maxMomentary, after.maxShortTerm, after.samplePeakLeft, after.samplePeakRight })
        EXPECT_EQ (held, -70.0);

    EXPECT_EQ (after.momentary, before.momentary) << "the live readings wait for the next tick";
    EXPECT_EQ (after.integrated, before.integrated);
    EXPECT_EQ (after.truePeak, before.truePeak);

    engine.reset();
    // After the reset, points fall at the first and fourth tick again. So two ticks give 1 point,
    // and three more give 2.
    tick (panel, 2);
    after = panel.getDisplayedReadings();
    EXPECT_EQ (after.momentary, -70.0) << "copied from the reset engine";
    EXPECT_EQ (after.integrated, -70.0);
    EXPECT_EQ (panel.getHistoryCount(), 1) << "the history starts again from the first tick after";
    tick (panel, 3);
    EXPECT_EQ (panel.getHistoryCount(), 2);
}

TEST (MeterViewTimer, HistoryIndexWrapsWhileTheCountGoesOn)
{
    testsupport::FedSource source;
    LoudnessEngine& engine = source.getEngine();
    MeterViewComponent panel;
    double nowMs = 0.0;
    // The clock starts at zero here, and every reading moves it on by one tick.
    panel.setClock ([&nowMs] { return nowMs += msPerTick; });   // a point every three ticks
    panel.setSource (&source);

    // Every point gets a value of its own, so the ring position of each is visible.
    auto valueOfPoint = [] (int number) { return (float) -(number % 40) - 5.0f; };

    // The first of each iteration's three ticks records a point holding that iteration's value.
    // The ring holds 3600 points, so points 3601 and 3602 overwrite slots 0 and 1. Slot 2 still
    // holds point 3, and slot 3599 holds point 3600.
    for (int number = 1; number <= 3602; ++number)
    {
        showReading (engine, &LoudnessReadings::momentary, valueOfPoint (number));
        tick (panel, 3);
    }

    // The count keeps growing past the ring's size, while the write index wraps: 3602 mod 3600 =
    // 2.
    EXPECT_EQ (panel.getHistoryCount(), 3602);
    EXPECT_EQ (panel.getHistoryWriteIndex(), 2);
    EXPECT_FLOAT_EQ (panel.getHistoryPoint (0).momentary, valueOfPoint (3601));
    EXPECT_FLOAT_EQ (panel.getHistoryPoint (1).momentary, valueOfPoint (3602));
    EXPECT_FLOAT_EQ (panel.getHistoryPoint (2).momentary, valueOfPoint (3));
    EXPECT_FLOAT_EQ (panel.getHistoryPoint (3599).momentary, valueOfPoint (3600));
}

TEST (MeterViewTimer, RepaintsAtMostEverySecondQualifyingTick)
{
    // The panel is painted whole whenever it asks, as a window would. The integrated loudness
    // and the momentary maximum have readouts but no bars: only their text can change. The
    // first tick brings the first value (-40.0 for "-inf"), repainted at tick 2.
    struct Case { const char* name; double stepPerTick; bool moveMaximumOnly; int expectedRepaints; };
    // The steps are worked from -40.02 + step × tick. With 0.05, tick 1 gives -39.97 (shown
    // -40.0), tick 2 gives -39.92 (-39.9) and tick 4 gives -39.82 (-39.8), so the text changes
    // every second tick. With 0.2 the text changes on every tick, yet 12 ticks yield only 6
    // repaints, at most one every second tick.
    const Case cases[] = {
        { "still readings: then history points only",       0.0,  false, 2 },  // ticks 2 and 7 (points at 1, 4, 7, 10)
        { "steps of 0.05: a new tenth every second tick",   0.05, false, 5 },  // ticks 2, 4, 7, 9, 11
        { "steps of 0.2: a new tenth on every tick",        0.2,  false, 6 },
        { "only the maximum moves",                         1.0,  true,  6 },
    };

    for (const auto& c : cases)
    {
        testsupport::FedSource source;
        LoudnessEngine& engine = source.getEngine();
        MeterViewComponent panel;
        // setCachedComponentImage hands this object to the panel, which deletes it. The raw
        // pointer is kept only to read the count.
        auto* counter = new RepaintCounter();
        panel.setCachedComponentImage (counter);
        panel.setBounds (0, 0, 900, 300);   // with room for the graph
        panel.setVisible (true);
        double nowMs = 0.0;
        panel.setClock ([&nowMs] { return nowMs += msPerTick; });   // a point every three ticks
        panel.setSource (&source);
        // Painting a snapshot does the work a window would do for a repaint. The requests made
        // while setting up are then cleared, so they are not counted.
        auto paintWhole = [&panel] { panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f); };
        paintWhole();
        counter->requests = 0;

        for (int t = 1; t <= 12; ++t)
        {
            // With a step of 0 the value stays at -40.02, which is shown as -40.0 on every tick.
            showReading (engine, c.moveMaximumOnly ? &LoudnessReadings::maxMomentary : &LoudnessReadings::integrated,
                         -40.02 + c.stepPerTick * t);
            const auto before = counter->requests;
            tick (panel);

            // The panel is painted only when it asked, just as a window would answer its request.
            if (counter->requests != before)
                paintWhole();
        }

        EXPECT_EQ (counter->requests, c.expectedRepaints) << c.name;
    }
}

TEST (MeterViewTimer, WithoutEngineATickDoesNothing)
{
    MeterViewComponent panel;
    // Stream mode with no source set: no engine is ever found, so no points are recorded.
    panel.setStreamMode (true);
    tick (panel, 30);
    EXPECT_EQ (panel.getHistoryCount(), 0);
}

//==============================================================================
// Controls and callbacks

TEST (MeterViewControls, SourceTypeAndUrlCallbacks)
{
    MeterViewComponent panel;
    panel.setBounds (0, 0, 600, 300);
    panel.setMeterIndex (3);

    std::vector<std::pair<int, bool>> typeChanges;
    juce::StringArray urls;
    panel.onSourceTypeChanged = [&] (int index, bool isStream) { typeChanges.emplace_back (index, isStream); };
    panel.onStreamUrlSubmitted = [&] (int index, const juce::String& url) { urls.add (juce::String (index) + " " + url); };

    auto* typeBox = dynamic_cast<juce::ComboBox*> (panel.findChildWithID ("sourceType"));
    auto* editor = dynamic_cast<juce::TextEditor*> (panel.findChildWithID ("url"));
    ASSERT_NE (typeBox, nullptr);
    ASSERT_NE (editor, nullptr);

    // Id 1 ("Device") is already selected, so no callback fires. Choosing 2 twice reports only the
    // first change. Only real changes reach onSourceTypeChanged.
    typeBox->setSelectedId (1, juce::sendNotificationSync);   // already "Device"
    typeBox->setSelectedId (2, juce::sendNotificationSync);
    typeBox->setSelectedId (2, juce::sendNotificationSync);
    typeBox->setSelectedId (1, juce::sendNotificationSync);
    typeBox->setSelectedId (2, juce::sendNotificationSync);
    const std::vector<std::pair<int, bool>> expected { { 3, true }, { 3, false }, { 3, true } };
    EXPECT_EQ (typeChanges, expected);
    EXPECT_TRUE (editor->isVisible());
    EXPECT_FALSE (panel.findChildWithID ("device")->isVisible());

    auto pressReturn = [editor]
    {
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The URL is not seen straight after keyPressed. The message loop has to run first.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);   // the editor reports Return async
    };

    // Text made only of whitespace submits nothing and is left as it was typed.
    editor->setText ("   ");
    pressReturn();
    EXPECT_TRUE (urls.isEmpty());
    EXPECT_EQ (editor->getText(), "   ");

    // The reported URL has its surrounding spaces and tab trimmed, and is prefixed with the panel
    // index 3.
    editor->setText ("  http://127.0.0.1:8000/live.m3u8 \t");
    pressReturn();
    EXPECT_EQ (urls, juce::StringArray ("3 http://127.0.0.1:8000/live.m3u8"));
    EXPECT_EQ (editor->getText().trim(), "http://127.0.0.1:8000/live.m3u8") << "the box keeps the URL, to be mended";

    editor->setText ("http://127.0.0.1/a.mpd");
    // The go button's onClick reaches the same submit path as Return, so this adds a second URL.
    dynamic_cast<juce::Button*> (panel.findChildWithID ("go"))->onClick();
    EXPECT_EQ (urls.size(), 2);
    EXPECT_EQ (urls[1], "3 http://127.0.0.1/a.mpd");
}

TEST (MeterViewControls, DeviceListAndSelection)
{
    MeterViewComponent panel;
    juce::StringArray picked;
    panel.onDeviceChanged = [&] (int, const juce::String& name) { picked.add (name); };
    auto* box = dynamic_cast<juce::ComboBox*> (panel.findChildWithID ("device"));
    ASSERT_NE (box, nullptr);

    EXPECT_EQ (box->getNumItems(), 0);
    EXPECT_EQ (box->getTextWhenNoChoicesAvailable(), "No devices");

    panel.setDeviceNames ({ "Test capture", "capfile" });
    // Selecting by name from code changes the box but never calls onDeviceChanged.
    panel.selectDevice ("capfile");
    EXPECT_EQ (box->getText(), "capfile");
    panel.selectDevice ("CAPFILE");
    EXPECT_EQ (box->getText(), "capfile") << "names match case-sensitively";
    EXPECT_TRUE (picked.isEmpty()) << "programmatic changes send nothing";

    // A choice made through the box does call back. Id 1 is the first name in the list.
    box->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (picked, juce::StringArray ("Test capture"));

    panel.setDeviceNames ({ "Other" });
    EXPECT_EQ (box->getNumItems(), 1);
    // Setting a new list numbers the items again from id 1.
    EXPECT_EQ (box->getItemId (0), 1);
}

//==============================================================================
// Control row geometry

TEST (MeterViewLayout, ControlRow)
{
    using R = juce::Rectangle<int>;
    // At 900 px, sourceType covers 10–90, device 94–688, target 692–788, channels 790–840 and
    // sampleRate 840–890. In stream mode, url (94–650) and go (652–688) fill the span the device
    // box would use. At 412 px the right-hand controls keep their widths and device shrinks:
    // sampleRate ends at 402, channels at 352, target at 300, and device ends at 200, giving a
    // width of 106.
    struct Case { int width; bool stream; const char* id; R expected; };
    const Case cases[] = {
        { 900, false, "sourceType", { 10, 28, 80, 24 } },
        { 900, false, "device",     { 94, 28, 594, 24 } },
        { 900, false, "target",     { 692, 28, 96, 24 } },
        { 900, false, "channels",   { 790, 28, 50, 24 } },
        { 900, false, "sampleRate", { 840, 28, 50, 24 } },
        { 900, true,  "url",        { 94, 28, 556, 24 } },
        { 900, true,  "go",         { 652, 28, 36, 24 } },
        { 900, true,  "target",     { 692, 28, 96, 24 } },
        { 900, true,  "channels",   { 790, 28, 50, 24 } },
        { 900, false, "programme",  { 854, 6, 18, 18 } },          // in the title row, left of the close button
        { 412, false, "target",     { 204, 28, 96, 24 } },          // the narrowest panel with a control row
        { 412, false, "device",     { 94, 28, 106, 24 } },
    };

    for (const auto& c : cases)
    {
        MeterViewComponent panel;
        panel.setStreamMode (c.stream);
        panel.setBounds (0, 0, c.width, 300);
        EXPECT_EQ (panel.findChildWithID (c.id)->getBounds(), c.expected)
            << c.width << " px, " << (c.stream ? "stream " : "device ") << c.id;
    }
}

TEST (MeterViewLayout, NarrowPanelsKeepTheirControlsBehindTheMenuButton)
{
    // Below 412 px the control row has no room: its controls hide, and the "⋯" button of the
    // title row (or a compact tile's top row) opens them as a menu.
    struct Case { int width, height; bool stream; bool controlRow; juce::Rectangle<int> menu; };
    // At 412 px the control row shows. At 411 px it hides and the menu button shows in its place.
    // Stream and device mode give the same menu position. The 190 × 100 compact tile puts the
    // button at y 5.
    const Case cases[] = { { 412, 300, false, true,  {} },
                           { 411, 300, false, false, { 343, 6, 18, 18 } },
                           { 411, 300, true,  false, { 343, 6, 18, 18 } },
                           { 190, 100, true,  false, { 167, 5, 18, 18 } } };   // a compact tile

    for (const auto& c : cases)
    {
        MeterViewComponent panel;
        panel.setStreamMode (c.stream);
        panel.setBounds (0, 0, c.width, c.height);
        const auto name = juce::String (c.width) + " x " + juce::String (c.height);

        for (const char* id : { "sourceType", "target", "channels", "sampleRate" })
            EXPECT_EQ (panel.findChildWithID (id)->isVisible(), c.controlRow) << name << " " << id;

        // Only the mode's own source control is checked: url in stream mode, device otherwise.
        EXPECT_EQ (panel.findChildWithID (c.stream ? "url" : "device")->isVisible(), c.controlRow) << name;
        EXPECT_EQ (panel.findChildWithID ("menu")->isVisible(), ! c.controlRow) << name;

        if (! c.controlRow)
            EXPECT_EQ (panel.findChildWithID ("menu")->getBounds(), c.menu) << name;
    }
}

// A new panel starts in device mode. setStreamMode also sets the source type box to id 2.
TEST (MeterViewLayout, ModeDecidesWhichControlsShow)
{
    MeterViewComponent panel;
    panel.setBounds (0, 0, 600, 300);
    auto visible = [&panel] (const char* id) { return panel.findChildWithID (id)->isVisible(); };

    EXPECT_TRUE (visible ("device"));
    EXPECT_FALSE (visible ("url"));
    EXPECT_FALSE (visible ("go"));

    panel.setStreamMode (true);
    EXPECT_FALSE (visible ("device"));
    EXPECT_TRUE (visible ("url"));
    EXPECT_TRUE (visible ("go"));
    EXPECT_EQ (dynamic_cast<juce::ComboBox*> (panel.findChildWithID ("sourceType"))->getSelectedId(), 2);
}

//==============================================================================
// Loudness target

TEST (MeterViewTarget, ChoosingATargetTellsTheGridAndSettingOneDoesNot)
{
    MeterViewComponent panel;
    panel.setMeterIndex (3);
    std::vector<std::pair<int, LoudnessTarget::Preset>> chosen;
    panel.onTargetChosen = [&chosen] (int index, LoudnessTarget::Preset preset) { chosen.emplace_back (index, preset); };
    auto* chooser = dynamic_cast<TargetChooser*> (panel.findChildWithID ("target"));
    ASSERT_NE (chooser, nullptr);

    EXPECT_EQ (panel.getTarget(), LoudnessTarget::Preset::ebuR128) << "EBU R 128 by default";

    // setTarget updates the panel and the chooser but calls no callback. Only a choice made in the
    // chooser reaches onTargetChosen.
    panel.setTarget (LoudnessTarget::Preset::atscA85);
    EXPECT_EQ (panel.getTarget(), LoudnessTarget::Preset::atscA85);
    EXPECT_EQ (chooser->getPreset(), LoudnessTarget::Preset::atscA85) << "the chooser shows it";
    EXPECT_TRUE (chosen.empty());

    chooser->choose (LoudnessTarget::Preset::streaming);
    // Choosing the preset already chosen sends no second callback.
    chooser->choose (LoudnessTarget::Preset::streaming);   // the same again: nothing new
    EXPECT_EQ (panel.getTarget(), LoudnessTarget::Preset::streaming);
    ASSERT_EQ (chosen.size(), 1u);
    EXPECT_EQ (chosen[0], std::make_pair (3, LoudnessTarget::Preset::streaming));
}

//==============================================================================
// Alarms

TEST (MeterViewAlarms, ThePanelMenuSwitchesEachAlarmOfThePanel)
{
    testsupport::FedSource source;
    MeterViewComponent panel;
    panel.setMeterIndex (2);
    panel.setSource (&source);
    std::vector<std::tuple<int, AlarmKind, bool>> asked;
    panel.onAlarmSwitched = [&asked] (int index, AlarmKind kind, bool enabled) { asked.emplace_back (index, kind, enabled); };

    AlarmSet off;
    // truePeak is disabled on the source, so its menu item is expected to be unticked and every
    // other item ticked.
    off.set (AlarmKind::truePeak);
    source.setDisabledAlarms (off);

    struct Item { const char* text; AlarmKind kind; bool ticked; };
    const Item expected[] = { { "Alarm: Silence", AlarmKind::silence, true },
                              { "Alarm: Down", AlarmKind::down, true },
                              { "Alarm: True peak over the limit", AlarmKind::truePeak, false },
                              { "Alarm: Loudness out of tolerance", AlarmKind::loudness, true } };

    const auto panelMenu = panel.makePanelMenu();
    const juce::PopupMenu* alarms = nullptr;

    // Looks for the "Alarms" submenu by its text among the panel menu's items.
    for (juce::PopupMenu::MenuItemIterator it (panelMenu); it.next();)
        if (it.getItem().text == "Alarms")
            alarms = it.getItem().subMenu.get();

    ASSERT_NE (alarms, nullptr);
    juce::PopupMenu::MenuItemIterator items (*alarms);
    size_t count = 0;

    while (items.next())
    {
        ASSERT_LT (count, std::size (expected));
        const auto& item = items.getItem();
        const auto& e = expected[count++];
        EXPECT_EQ (item.text, juce::String (e.text));
        EXPECT_EQ (item.isTicked, e.ticked) << e.text;
        EXPECT_TRUE (item.isEnabled) << e.text;

        // Feeds in the item's id as if the popup had returned it. The callback asks for the
        // opposite of the tick. The source's disabled set is not changed, so the ticks stay as
        // listed.
        panel.panelMenuItemChosen (item.itemID);
        ASSERT_FALSE (asked.empty()) << e.text;
        EXPECT_EQ (asked.back(), std::make_tuple (2, e.kind, ! e.ticked)) << "choosing it switches it the other way";
    }

    EXPECT_EQ (count, std::size (expected));

    asked.clear();
    // A result of 0 means the menu was dismissed, so no alarm is switched.
    panel.panelMenuItemChosen (0);   // the menu dismissed
    EXPECT_TRUE (asked.empty());
}

TEST (MeterViewAlarms, ARaisedAlarmFramesThePanelAndIsSaidInTheHealthLine)
{
    // Colours: red for dead air and a source down, amber for a peak or loudness off the target.
    struct Colours { std::vector<AlarmKind> raised; std::optional<juce::Colour> colour; };
    const Colours colours[] = {
        { {}, std::nullopt },
        { { AlarmKind::silence }, AlarmFrame::urgentColour },
        { { AlarmKind::down }, AlarmFrame::urgentColour },
        { { AlarmKind::truePeak }, AlarmFrame::warningColour },
        { { AlarmKind::loudness }, AlarmFrame::warningColour },
        { { AlarmKind::loudness, AlarmKind::down }, AlarmFrame::urgentColour },
    };

    for (const auto& c : colours)
    {
        AlarmSet raised;
        for (auto kind : c.raised)
            raised.set (kind);
        // When loudness and down are raised together the frame is red, so the urgent colour wins
        // over amber.
        EXPECT_EQ (AlarmFrame::colourFor (raised), c.colour) << c.raised.size();
    }

    // A tone peaking over EBU R 128's -1 dBTP: the true-peak alarm at once, amber, in words.
    double nowMs = 1000.0;
    testsupport::FedSource source;
    MeterViewComponent panel;
    // This clock stands still. Time moves only when nowMs is changed by hand.
    panel.setClock ([&nowMs] { return nowMs; });
    panel.setSource (&source);
    panel.setBounds (0, 0, 600, 300);
    const auto edge = [&panel]
    {
        // The pixel at x 2, halfway down, lies on the left edge where the frame is drawn.
        return panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f).getPixelAt (2, 150);
    };
    EXPECT_NE (edge(), AlarmFrame::warningColour);

    // A -0.5 dBFS sine goes over the -1 dBTP limit of the default EBU R 128 target.
    const auto loud = testsignals::makeSine (0.5, -0.5, 2, testsupport::FedSource::rate);
    source.getEngine().analyseBlock (loud.data(), loud.size() / 2);
    nowMs += 100.0;
    // The source works out its alarms on its own tick. Only then does the panel's tick copy them
    // into what it shows.
    source.tick (nowMs);
    panel.timerCallback();

    AlarmSet truePeak;
    truePeak.set (AlarmKind::truePeak);
    EXPECT_EQ (panel.getAlarmsShown(), truePeak);
    EXPECT_EQ (panel.getHealthText(), "True peak over the limit");
    EXPECT_EQ (panel.getHealthLevel(), StreamHealth::Level::warning);
    EXPECT_EQ (edge(), AlarmFrame::warningColour);

    // Switched off: it ends at once, frame and all.
    source.setDisabledAlarms (truePeak);
    // Once the source reports the alarm as disabled, the next tick clears it along with the health
    // line's cause and the frame.
    panel.timerCallback();
    EXPECT_TRUE (panel.getAlarmsShown().isEmpty());
    EXPECT_NE (edge(), AlarmFrame::warningColour);
}
