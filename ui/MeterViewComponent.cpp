/*
 * Shows one source's loudness in a panel, either as a detailed form (peak and loudness bars,
 * readouts, a history graph and a control row) or as a compact tile. A 30 Hz timer reads the
 * source's engine, follows its status and records history points, then repaints only the parts
 * whose shown face, graph or health line changed. Painting keeps what rarely changes in two cached
 * images, a background and an overlay, rendered at the device's pixel scale and thrown away by
 * invalidateLayers whenever the layout, target, title, window, colour or alarm state changes. The
 * user's choices leave through the on… callbacks, each given meterIndex; the source's reply comes
 * back through setSource, setTarget and the next tick.
 */
#include "ui/MeterViewComponent.h"

#include "metering/IntegrationWindowKeys.h"
#include "metering/LoudnessEngine.h"
#include "sources/Source.h"
#include "ui/AlarmFrame.h"
#include "ui/GraphCurve.h"
#include "ui/MeterPainter.h"
#include "ui/MeterPalette.h"
#include "ui/PanelMenu.h"
#include "ui/TilePainter.h"
#include "ui/TargetColours.h"
#include "ui/ProgrammeLine.h"

#include <algorithm>
#include <cmath>
#include <tuple>

using namespace MeterPainter;

namespace
{
    using Reading = LoudnessTarget::Reading;

    // The alpha of the panel's face colour laid over stale readings: at 0.6 they stay readable but
    // are plainly not live.
    constexpr float staleDimming = 0.6f;        // how much of a stale reading the dimming covers
    constexpr float healthFontHeight = 11.0f;
    constexpr float programmeLineHeight = 15.0f;

    // Maps a health level to its badge colour; inactive, and any level not listed, gets the
    // inactive grey.
    juce::Colour healthColour (StreamHealth::Level level)
    {
        switch (level)
        {
            case StreamHealth::Level::good:     return MeterPalette::healthGood;
            case StreamHealth::Level::warning:  return MeterPalette::healthWarning;
            case StreamHealth::Level::bad:      return MeterPalette::healthBad;
            case StreamHealth::Level::inactive: break;
        }

        return MeterPalette::healthInactive;
    }

    // For example, a point due 0.8 ms after this tick's time is taken now, not on the next tick,
    // so the graph does not skip a point for a rounding difference.
    constexpr double clockSlackMs = 1.0;   // a point due this much later is taken now: ticks drift by rounding
    constexpr int targetChooserWidth = 96;   // the widest preset name at the chooser's font
    constexpr float crossThickness = 0.22f;       // of the cross's width
    // The alpha of the close button while the panel may not be closed: still shown, but faded.
    constexpr float unavailableCloseAlpha = 0.3f;

    // Sets the ComboBox colour ids on any component, so every control that reads them gets the
    // panel's colours.
    void styleComboBox (juce::Component& box, juce::Colour text)
    {
        box.setColour (juce::ComboBox::backgroundColourId, MeterPalette::controlBackground);
        box.setColour (juce::ComboBox::textColourId, text);
        box.setColour (juce::ComboBox::outlineColourId, MeterPalette::controlOutline);
        box.setColour (juce::ComboBox::arrowColourId, MeterPalette::labelGrey);
    }

    // Gives a format label its colour and font, centred.
    void styleLabel (juce::Label& label, juce::Colour text, juce::Font font)
    {
        label.setColour (juce::Label::textColourId, text);
        label.setFont (font);
        label.setJustificationType (juce::Justification::centred);
    }
}

//==============================================================================
MeterViewComponent::MeterViewComponent()
    : history (new HistoryPoint[historySize])
{
    // Every slot starts at -70, the same floor resetDisplay uses, so unused slots never hold
    // garbage.
    std::fill_n (history.get(), historySize, HistoryPoint { -70.0f, -70.0f, -70.0f });

    // Id 1 is Device and id 2 is Stream; the rest of the panel tests getSelectedId() == 2 for
    // stream mode.
    sourceTypeBox.addItem ("Device", 1);
    sourceTypeBox.addItem ("Stream", 2);
    // Selecting silently keeps construction from running comboBoxChanged.
    sourceTypeBox.setSelectedId (1, juce::dontSendNotification);
    styleComboBox (sourceTypeBox, juce::Colour (0xff00cccc));
    sourceTypeBox.addListener (this);
    // Each control gets an id naming its part, so it can be found by id rather than by position.
    sourceTypeBox.setComponentID ("sourceType");
    addAndMakeVisible (sourceTypeBox);

    deviceBox.setTextWhenNoChoicesAvailable ("No devices");
    styleComboBox (deviceBox, MeterPalette::controlText);
    deviceBox.addListener (this);
    deviceBox.setComponentID ("device");
    addAndMakeVisible (deviceBox);

    urlEditor.setColour (juce::TextEditor::backgroundColourId, MeterPalette::controlBackground);
    urlEditor.setColour (juce::TextEditor::textColourId, MeterPalette::controlText);
    urlEditor.setColour (juce::TextEditor::outlineColourId, MeterPalette::controlOutline);
    urlEditor.setTextToShowWhenEmpty ("Enter HLS/DASH URL...", MeterPalette::labelGrey);
    urlEditor.setFont (plainFont (12.0f));
    // Return in the box and the Go button both end in submitUrl, so both paths treat the text the
    // same way.
    urlEditor.onReturnKey = [this] { submitUrl(); };
    urlEditor.setComponentID ("url");
    addAndMakeVisible (urlEditor);
    // The URL box and Go button start hidden; showControlsForMode decides their visibility once
    // the layout is known.
    urlEditor.setVisible (false);

    goButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2244aa));
    goButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe0e0e0));
    goButton.onClick = [this] { submitUrl(); };
    goButton.setComponentID ("go");
    addAndMakeVisible (goButton);
    goButton.setVisible (false);

    programmeButton.setColour (juce::TextButton::buttonColourId, MeterPalette::controlBackground);
    programmeButton.setColour (juce::TextButton::textColourOffId, MeterPalette::labelGrey);
    programmeButton.setTooltip ("Start or stop a programme: its loudness is measured apart and logged (Ctrl+M)");
    // The panel does not start or stop the programme itself: it only reports its index, and the
    // running state is read back from the engine's readings.
    programmeButton.onClick = [this] { if (onProgrammeToggled != nullptr) onProgrammeToggled (meterIndex); };
    programmeButton.setComponentID ("programme");
    addAndMakeVisible (programmeButton);

    styleComboBox (targetChooser, MeterPalette::referenceGold);
    // A preset chosen in the chooser goes through targetChosen, which redraws the markers and
    // reports the choice.
    targetChooser.onChosen = [this] (LoudnessTarget::Preset preset) { targetChosen (preset); };
    targetChooser.setComponentID ("target");
    addAndMakeVisible (targetChooser);

    // The close button is built in its own method because its shape needs a path.
    setUpCloseButton();

    menuButton.setColour (juce::TextButton::buttonColourId, MeterPalette::controlBackground);
    menuButton.setColour (juce::TextButton::textColourOffId, MeterPalette::titleText);
    menuButton.setTooltip ("The panel's controls: source, target, reading, alarms, close");
    menuButton.onClick = [this] { showPanelMenu (menuButton.getScreenBounds()); };
    menuButton.setComponentID ("menu");
    // Added hidden: showControlsForMode shows it only when the layout gives it a rectangle.
    addChildComponent (menuButton);

    styleLabel (channelLabel, juce::Colour (0xff44cc44), boldFont (10.0f));
    channelLabel.setComponentID ("channels");
    addAndMakeVisible (channelLabel);

    styleLabel (sampleRateLabel, MeterPalette::labelGrey, plainFont (10.0f));
    sampleRateLabel.setComponentID ("sampleRate");
    addAndMakeVisible (sampleRateLabel);

    // Opaque is right because the background layer fills every pixel of the panel, its corners
    // included.
    setOpaque (true);
    // Focus lets the panel take Return (show alone) and the keys meant for a single panel.
    setWantsKeyboardFocus (true);
    setColour (surroundColourId, MeterPalette::panelBackground);
    // Thirty ticks a second; noteRepaintNeeded repaints on at most every second one.
    startTimerHz (30);
}

MeterViewComponent::~MeterViewComponent()
{
    // The timer is stopped first, so no tick runs while members are being destroyed.
    stopTimer();
    sourceTypeBox.removeListener (this);
    deviceBox.removeListener (this);
}

//==============================================================================
void MeterViewComponent::setUpCloseButton()
{
    juce::Path cross;
    // The cross is drawn in a unit square; setShape scales it to the button, so crossThickness of
    // 0.22 is a fraction of the width.
    cross.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, crossThickness);
    cross.addLineSegment ({ 0.0f, 1.0f, 1.0f, 0.0f }, crossThickness);

    closeButton.setColours (MeterPalette::labelGrey, MeterPalette::titleText, MeterPalette::alertRed);
    // Arguments: keep the button's own size, keep the cross square, no drop shadow.
    closeButton.setShape (cross, false, true, false);
    closeButton.setTooltip ("Close this panel and its source");
    closeButton.onClick = [this] { if (onCloseClicked != nullptr) onCloseClicked (meterIndex); };
    closeButton.setComponentID ("close");
    addAndMakeVisible (closeButton);
}

void MeterViewComponent::setCloseable (bool canBeClosed)
{
    // menuState reads isEnabled as whether closing is allowed, so the menu follows this too.
    closeButton.setEnabled (canBeClosed);
    closeButton.setAlpha (canBeClosed ? 1.0f : unavailableCloseAlpha);
}

void MeterViewComponent::showControlsForMode()
{
    // The control row appears only in the detailed form and only when the layout has a row for it;
    // the programme and close buttons show in any detailed form.
    const bool detailed = layout.form == PanelLayout::Form::detailed;
    const bool row = detailed && layout.hasControlRow;

    for (auto* control : std::initializer_list<juce::Component*> { &sourceTypeBox, &targetChooser, &channelLabel, &sampleRateLabel })
        control->setVisible (row);

    deviceBox.setVisible (row && ! streamMode);
    urlEditor.setVisible (row && streamMode);
    goButton.setVisible (row && streamMode);
    programmeButton.setVisible (detailed);
    closeButton.setVisible (detailed);
    menuButton.setVisible (! layout.menuButton.isEmpty());
}

void MeterViewComponent::setSource (Source* newSource)
{
    // The engine is taken from the source, so a non-null engine always implies a non-null source,
    // which timerCallback relies on.
    auto* newEngine = newSource != nullptr ? &newSource->getEngine() : nullptr;

    // Invalidate only when the panel gains or loses an engine, since only that changes what the
    // background layer draws.
    if ((engine == nullptr) != (newEngine == nullptr))
        invalidateLayers();   // the graph's scale is drawn only for a panel with an engine

    source = newSource;
    engine = newEngine;

    // With no source the engine is also null: the timer stops reading and the panel keeps what it
    // last painted.
    if (source == nullptr)
        return;

    // Stream mode follows the source's kind, not the combo box, which is then set silently to
    // match.
    streamMode = source->getStatus().kind == SourceKind::stream;
    sourceTypeBox.setSelectedId (streamMode ? 2 : 1, juce::dontSendNotification);
    placeControls();

    // The source's stored target wins when it names a preset; otherwise the source is given the
    // panel's current target, so both agree afterwards.
    if (const auto preset = LoudnessTarget::presetWithKey (source->getTargetKey()))
        setTarget (*preset);
    else
        source->setTargetKey (LoudnessTarget::of (getTarget()).key);

    // Text the user is typing is not overwritten by the source's name.
    if (streamMode && ! urlEditor.hasKeyboardFocus (true))
        urlEditor.setText (source->describe().name, juce::dontSendNotification);

    // These bring the panel in step with the new source at once instead of waiting for the next
    // tick.
    setTileReading (source->getTileReading());
    followStatus();
    showTitle();
    showFormat();
}

void MeterViewComponent::setMeterIndex (int index)
{
    meterIndex = index;
    showTitle();
}

void MeterViewComponent::setStreamMode (bool shouldShowStreamControls)
{
    streamMode = shouldShowStreamControls;
    sourceTypeBox.setSelectedId (streamMode ? 2 : 1, juce::dontSendNotification);
    placeControls();
}

void MeterViewComponent::setDeviceNames (const juce::StringArray& names)
{
    deviceBox.clear (juce::dontSendNotification);

    // Item ids start at 1 because a ComboBox treats id 0 as no item.
    for (int i = 0; i < names.size(); ++i)
        deviceBox.addItem (names[i], i + 1);
}

// A name not in the list leaves the selection as it was; nothing is reported back through
// comboBoxChanged.
void MeterViewComponent::selectDevice (const juce::String& name)
{
    for (int i = 0; i < deviceBox.getNumItems(); ++i)
    {
        if (deviceBox.getItemText (i) == name)
        {
            deviceBox.setSelectedItemIndex (i, juce::dontSendNotification);
            return;
        }
    }
}

void MeterViewComponent::setTarget (LoudnessTarget::Preset preset)
{
    // Unlike targetChosen, this does not call onTargetChosen itself; it is used to show a target
    // that is already decided.
    targetChooser.setPreset (preset);
    invalidateLayers();   // the bars' and the graph's markers follow the target
}

void MeterViewComponent::setTileReading (TileReading reading)
{
    // An unchanged reading returns early, sparing a re-render of both layers.
    if (reading == tileReading)
        return;

    tileReading = reading;
    invalidateLayers();
}

void MeterViewComponent::targetChosen (LoudnessTarget::Preset preset)
{
    invalidateLayers();

    if (onTargetChosen != nullptr)
        onTargetChosen (meterIndex, preset);
}

void MeterViewComponent::resetDisplay()
{
    // Clearing the history, its count and the maxima makes the graph empty and the maxima restart
    // from the same -70 floor as construction.
    std::fill_n (history.get(), historySize, HistoryPoint { -70.0f, -70.0f, -70.0f });
    historyWriteIndex = 0;
    historyCount = 0;
    // A negative time makes recordHistory restart its clock on the next tick, so no points are
    // owed for the gap.
    nextHistoryMs = -1.0;
    maxMomentary = -70.0;
    maxShortTerm = -70.0;

    for (auto& peak : peakMeters)
        peak.reset();

    repaint();
}

void MeterViewComponent::submitUrl()
{
    // The text is trimmed, and empty text or a missing callback does nothing.
    auto text = urlEditor.getText().trim();

    if (text.isEmpty() || onStreamUrlSubmitted == nullptr)
        return;

    onStreamUrlSubmitted (meterIndex, text);
}

MeterViewComponent::Readings MeterViewComponent::getDisplayedReadings() const noexcept
{
    // The order must match the fields of Readings: the five readings, the two maxima, then bar and
    // hold levels for left and right.
    return { momentary, shortTerm, integrated, loudnessRange, truePeak, maxMomentary, maxShortTerm,
             peakMeters[0].getBarLevel(), peakMeters[1].getBarLevel(),
             peakMeters[0].getHoldLevel(), peakMeters[1].getHoldLevel() };
}

//==============================================================================
void MeterViewComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == &sourceTypeBox)
    {
        sourceTypeChosen();
    }
    else if (box == &deviceBox)
    {
        // An empty text, as when nothing is selected, is not reported.
        auto name = deviceBox.getText();

        if (name.isNotEmpty() && onDeviceChanged != nullptr)
            onDeviceChanged (meterIndex, name);
    }
}

void MeterViewComponent::sourceTypeChosen()
{
    // Id 2 is Stream; choosing the mode already shown returns without placing controls or calling
    // back.
    const bool isStream = sourceTypeBox.getSelectedId() == 2;

    if (isStream == streamMode)
        return;

    streamMode = isStream;
    placeControls();

    if (onSourceTypeChanged != nullptr)
        onSourceTypeChanged (meterIndex, streamMode);
}

void MeterViewComponent::resized()
{
    // A new size gives a new layout, so the controls move and both cached layers are rendered
    // again at the new size.
    layout = PanelLayout::of (getLocalBounds());
    placeControls();
    invalidateLayers();
}

/** Puts the controls where the layout has room for them and hides the others: they stay
    within reach through the panel's menu. */
void MeterViewComponent::placeControls()
{
    closeButton.setBounds (layout.closeButton);
    programmeButton.setBounds (layout.programmeButton);
    menuButton.setBounds (layout.menuButton);

    auto row = layout.controlRow;
    // A 300-pixel row gives 300 / 4 = 75 pixels to the chooser; a 500-pixel row would give 125,
    // capped at 96.
    const int targetWidth = std::min (targetChooserWidth, row.getWidth() / 4);   // narrow panels keep room for the source

    // From the left: 80 for the source type and a 4-pixel gap; from the right: 50 for the rate, 50
    // for the channels, 2, the target chooser, then 4.
    sourceTypeBox.setBounds (row.removeFromLeft (80));
    row.removeFromLeft (4);

    sampleRateLabel.setBounds (row.removeFromRight (50));
    channelLabel.setBounds (row.removeFromRight (50));
    row.removeFromRight (2);
    targetChooser.setBounds (row.removeFromRight (targetWidth));
    row.removeFromRight (4);

    // What is left goes to the device box, or in stream mode to the URL box with a 36-pixel Go
    // button and a 2-pixel gap.
    if (streamMode)
    {
        goButton.setBounds (row.removeFromRight (36));
        row.removeFromRight (2);
        urlEditor.setBounds (row);
    }
    else
    {
        deviceBox.setBounds (row);
    }

    // Visibility is set after the bounds, so a control that becomes visible already has its place.
    showControlsForMode();
}

//==============================================================================
void MeterViewComponent::timerCallback()
{
    // Without an engine there is nothing to read, and the status is not followed either.
    if (engine == nullptr)
        return;

    // A single time per tick keeps both peak meters and the history clock consistent with each
    // other.
    nowMs = clock();   // read once a tick

    const bool choicesChanged = copyReadings();
    const bool statusChanged = followStatus() || choicesChanged;
    // History is recorded after followStatus, so each new point uses this tick's readings and this
    // tick's stale flag.
    const bool historyChanged = recordHistory();
    noteRepaintNeeded (historyChanged, statusChanged);
}

/** Collects the parts that changed and repaints them on every second tick that changed
    something (15 Hz at most): the meters when what they show differs from what was painted,
    the graph when it gained a point, everything when the health line, the dimming or the
    alarm frame changed. A difference stays until it is painted, so each tick counts it
    again: a change is asked for at most one tick after it was seen. */
void MeterViewComponent::noteRepaintNeeded (bool historyChanged, bool healthChanged)
{
    // Faces are compared as they would be drawn, so a change too small to move a pixel or a tenth
    // causes no repaint.
    const bool readingsChanged = paintedFace != currentFace();

    if (! (readingsChanged || historyChanged || healthChanged))
        return;

    // A health change repaints the whole panel, because the dimming and the alarm frame cover more
    // than the meters.
    if (healthChanged)
        pendingRepaint = getLocalBounds();

    if (readingsChanged)
        pendingRepaint = pendingRepaint.getUnion (layout.meters.getSmallestIntegerContainer());

    if (historyChanged)
        pendingRepaint = pendingRepaint.getUnion (layout.graphColumn.getSmallestIntegerContainer());

    // The counter moves only on ticks that changed something: the first such tick counts 1 and
    // waits, the second repaints the union gathered over both.
    if (++repaintTickCounter >= 2)
    {
        repaintTickCounter = 0;
        repaint (pendingRepaint);
        // The area is cleared only after it has been repainted, so nothing gathered before that is
        // lost.
        pendingRepaint = {};
    }
}

/** Copies one moment's readings; true when the integration window or what the programme line
    shows changed, which repaints the panel. */
bool MeterViewComponent::copyReadings()
{
    // One moment's readings; an empty one shows as the floor (the loudness range as 0.0).
    const auto readings = engine->getReadings();
    // The window is followed before the values, because integratedOver reads windowShown, which
    // this may have just changed.
    const bool choicesChanged = followMeasurementChoices (readings);
    const auto floor = LoudnessEngine::floorLevel;
    momentary     = readings.momentary.value_or (floor);
    shortTerm     = readings.shortTerm.value_or (floor);
    integrated    = readings.integratedOver (windowShown).value_or (floor);
    // An empty loudness range shows 0.0 rather than the floor.
    loudnessRange = readings.loudnessRange.value_or (0.0);
    truePeak      = readings.truePeak.value_or (floor);
    maxMomentary  = readings.maxMomentary.value_or (floor);
    maxShortTerm  = readings.maxShortTerm.value_or (floor);

    // The highest samples since the previous tick: taking them clears them for the next one.
    peakMeters[0].update (engine->samplePeakLeft.take(), nowMs);
    // Each tick takes each channel's peak exactly once, at this tick's time.
    peakMeters[1].update (engine->samplePeakRight.take(), nowMs);
    return choicesChanged;
}

/** Follows the source's integration window (its caption is in the background layer) and the
    programme; true when what they show changed. */
bool MeterViewComponent::followMeasurementChoices (const LoudnessReadings& readings)
{
    const auto window = source->getIntegrationWindow();
    // The programme text is taken before programmeShown is replaced, so the two can be compared
    // afterwards.
    const auto shownBefore = programmeText();
    const bool wasRunning = programmeShown.running;
    programmeShown = readings.programme;

    // The programme button's text turns red while a programme runs; its colour is set only when
    // the running state flips.
    if (programmeShown.running != wasRunning)
        programmeButton.setColour (juce::TextButton::textColourOffId,
                                   programmeShown.running ? MeterPalette::alertRed : MeterPalette::labelGrey);

    // The window's caption lives in the background layer, so a new window renders it again; true
    // is returned at once, since it already asks for a repaint.
    if (window != windowShown)
    {
        windowShown = window;
        invalidateLayers();
        return true;
    }

    return programmeText() != shownBefore;
}

juce::String MeterViewComponent::integratedCaption() const
{
    // Since reset the caption is just "I"; any other window adds its key, as in "I 1h".
    return windowShown == IntegrationWindow::sinceReset ? juce::String ("I")
                                                        : "I " + juce::String (IntegrationWindowKeys::keyOf (windowShown));
}

juce::String MeterViewComponent::programmeText() const
{
    return ProgrammeLine::textOf (programmeShown);
}

void MeterViewComponent::mouseDown (const juce::MouseEvent& event)
{
    // Any click gives this panel the keyboard, so keys for a single panel act on the one last
    // clicked.
    grabKeyboardFocus();   // the panel the keys for one panel (Ctrl+M) act on

    if (event.mods.isPopupMenu())
    {
        // The menu opens at the click point, given as a 1-by-1 area.
        showPanelMenu ({ event.getScreenX(), event.getScreenY(), 1, 1 });
        return;
    }

    // A click anywhere on the integrated row (caption or value) chooses the next window.
    const auto& integratedArea = layout.readoutRows[integratedRow];

    // The callback only asks for the next window; the caption changes when the source reports it
    // on a later tick.
    if (! integratedArea.isEmpty() && integratedArea.contains (event.position) && onIntegrationWindowChosen != nullptr)
        onIntegrationWindowChosen (meterIndex, IntegrationWindowKeys::next (windowShown));
}

void MeterViewComponent::showPanelMenu (juce::Rectangle<int> screenArea)
{
    // The menu is asynchronous and the panel may be deleted before a choice arrives; the
    // SafePointer is then null and the choice is dropped.
    const juce::Component::SafePointer<MeterViewComponent> panel (this);
    makePanelMenu().showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (screenArea),
                                   [panel] (int itemId)
                                   {
                                       if (panel != nullptr)
                                           panel->panelMenuItemChosen (itemId);
                                   });
}

PanelMenu::State MeterViewComponent::menuState() const
{
    // The state is built both when the menu is made and when an item is chosen, so choiceOf
    // decodes the id against the panel as it is now.
    PanelMenu::State state;
    state.streamMode = streamMode;

    for (int i = 0; i < deviceBox.getNumItems(); ++i)
        state.deviceNames.add (deviceBox.getItemText (i));

    state.device = deviceBox.getText();
    state.target = getTarget();
    state.tileReading = tileReading;
    state.window = windowShown;
    state.programmeRunning = programmeShown.running;
    // With no source, no alarm counts as off.
    state.alarmsOff = source != nullptr ? source->getDisabledAlarms() : AlarmSet();
    state.closeable = closeButton.isEnabled();
    state.shownAlone = shownAlone;
    return state;
}

juce::PopupMenu MeterViewComponent::makePanelMenu() const
{
    return PanelMenu::make (menuState());
}

void MeterViewComponent::panelMenuItemChosen (int itemId)
{
    using Action = PanelMenu::Action;
    const auto choice = PanelMenu::choiceOf (itemId, menuState());

    // An id that maps to no choice does nothing.
    if (! choice.has_value())
        return;

    switch (choice->action)
    {
        case Action::chooseDevices:
        case Action::chooseStream:
            // The combo box is set silently, then sourceTypeChosen runs, as it does for a change
            // made in the box itself.
            sourceTypeBox.setSelectedId (choice->action == Action::chooseStream ? 2 : 1, juce::dontSendNotification);
            sourceTypeChosen();
            break;

        case Action::chooseDevice:
            // Notifying synchronously runs comboBoxChanged, which reports the device through
            // onDeviceChanged.
            deviceBox.setSelectedItemIndex (choice->index, juce::sendNotificationSync);
            break;

        case Action::editUrl:
            editUrl();
            break;

        case Action::chooseTarget:
            // The index is into LoudnessTarget::allPresets; the choice goes through the chooser
            // rather than setTarget.
            targetChooser.choose (LoudnessTarget::allPresets[(size_t) choice->index]);
            break;

        case Action::chooseTileReading:
            // The tile reading is shown at once, then reported so the owner can keep it.
            setTileReading ((TileReading) choice->index);

            if (onTileReadingChosen != nullptr)
                onTileReadingChosen (meterIndex, tileReading);

            break;

        case Action::chooseWindow:
            // The window is not set here: it is shown once the source reports it.
            if (onIntegrationWindowChosen != nullptr)
                onIntegrationWindowChosen (meterIndex, IntegrationWindowKeys::all[(size_t) choice->index]);

            break;

        case Action::toggleProgramme:
            if (onProgrammeToggled != nullptr)
                onProgrammeToggled (meterIndex);

            break;

        case Action::switchAlarm:
            // Alarms belong to a source, so without one nothing is reported.
            if (source != nullptr && onAlarmSwitched != nullptr)
                onAlarmSwitched (meterIndex, choice->alarm, choice->enabled);

            break;

        case Action::showAloneOrReturn:
            if (onShowAloneRequested != nullptr)
                onShowAloneRequested (meterIndex);

            break;

        case Action::close:
            if (onCloseClicked != nullptr)
                onCloseClicked (meterIndex);

            break;
    }
}

/** The URL in a small window of its own, for panels whose control row has no room: Return
    plays what it holds, as the control row's box does. */
void MeterViewComponent::editUrl()
{
    // The window is made with new; enterModalState's last argument makes it delete itself when
    // dismissed.
    auto* window = new juce::AlertWindow ("Stream URL", "The URL of stream #" + juce::String (meterIndex + 1),
                                          juce::MessageBoxIconType::NoIcon, this);
    window->addTextEditor ("url", urlEditor.getText());
    window->addButton ("Play", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    const juce::Component::SafePointer<MeterViewComponent> panel (this);
    // The panel or the window may be gone by the time the result arrives; both pointers are
    // checked before either is used.
    const juce::Component::SafePointer<juce::AlertWindow> editor (window);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([panel, editor] (int result)
                                                                          {
                                                                              // Only Play, result 1, applies the text; Cancel and
                                                                              // Escape leave everything as it was.
                                                                              if (result != 1 || panel == nullptr || editor == nullptr)
                                                                                  return;

                                                                              // The text is copied into the control row's box
                                                                              // first, because submitUrl reads it from there.
                                                                              panel->urlEditor.setText (editor->getTextEditorContents ("url"), false);
                                                                              panel->submitUrl();
                                                                          }),
                             true);
}

void MeterViewComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    // A double click anywhere on the panel asks to show it alone.
    if (onShowAloneRequested != nullptr)
        onShowAloneRequested (meterIndex);
}

bool MeterViewComponent::keyPressed (const juce::KeyPress& key)
{
    // Other keys return false, so they pass on to the parent components.
    if (key != juce::KeyPress::returnKey || onShowAloneRequested == nullptr)
        return false;

    onShowAloneRequested (meterIndex);
    return true;
}

/** The programme line, along the foot of the graph over the curves, while a programme runs. */
void MeterViewComponent::drawProgrammeLine (juce::Graphics& g) const
{
    const auto text = programmeText();

    // No text means no programme is running; a plot lower than the line's 15 pixels gets no line.
    if (text.isEmpty() || ! layout.hasPlot || layout.plot.getHeight() < programmeLineHeight)
        return;

    // The line takes the bottom 15 pixels of the plot, over the curves drawn before it.
    const auto line = layout.plot.withTop (layout.plot.getBottom() - programmeLineHeight);
    g.setColour (MeterPalette::meterWell.withAlpha (0.85f));
    g.fillRect (line);
    g.setColour (MeterPalette::alertRed);
    g.setFont (boldFont (11.0f));
    // One line with no horizontal squeezing, inset 4 pixels at each side.
    g.drawFittedText (text, line.reduced (4.0f, 0.0f).getSmallestIntegerContainer(), juce::Justification::centredLeft, 1, 1.0f);
}

/** Copies the source's status; true when what the health line, the dimming or the alarm
    frame show changed. The title and the format labels follow at once. */
bool MeterViewComponent::followStatus()
{
    const auto& status = source->getStatus();
    // The new status is compared with shownStatus before it is copied over, so changes are
    // detected against what was last shown.
    const bool changed = status.healthLine() != shownStatus.healthLine() || status.healthLevel != shownStatus.healthLevel
                      || status.stale != shownStatus.stale || status.alarms != shownStatus.alarms;
    const bool titleChanged = status.title != shownStatus.title || status.titleForm != shownStatus.titleForm;
    const bool formatChanged = status.sampleRate != shownStatus.sampleRate || status.numChannels != shownStatus.numChannels;
    shownStatus = status;

    // The alarm state is worked out from the status just copied; only a flip re-renders the
    // layers.
    if (const bool nowAlarmed = isFailingOrSilent(); nowAlarmed != alarmed)
    {
        alarmed = nowAlarmed;
        invalidateLayers();   // a tile's face is drawn into the background layer
    }

    if (titleChanged)
        showTitle();

    if (formatChanged)
        showFormat();

    return changed;
}

void MeterViewComponent::showTitle()
{
    // The title carries the panel's number counted from 1.
    const auto newTitle = shownStatus.numberedTitle (meterIndex + 1);

    if (newTitle == title)
        return;

    title = newTitle;
    invalidateLayers();   // the title is drawn into the background layer
    repaint();
}

void MeterViewComponent::showFormat()
{
    channelLabel.setText (shownStatus.channelText(), juce::dontSendNotification);
    // A rate of zero or below shows "---" rather than a number.
    sampleRateLabel.setText (shownStatus.sampleRate > 0 ? juce::String (shownStatus.sampleRate) + "Hz" : juce::String ("---"),
                             juce::dontSendNotification);
}

/** Takes a point for every historyIntervalMs that passed since the last one (at most a whole
    history's worth): a late tick adds the points it owes. True when a point was taken. */
bool MeterViewComponent::recordHistory()
{
    // The first tick after construction or a reset starts the clock at now, without back-filling
    // points.
    if (nextHistoryMs < 0.0)
        nextHistoryMs = nowMs;

    int owed = 0;

    // With nextHistoryMs 2.5 intervals behind, three points are owed and the next one falls due
    // half an interval ahead; once a whole history is owed, the clock jumps to now and the loop
    // stops.
    for (; nextHistoryMs <= nowMs + clockSlackMs; nextHistoryMs += historyIntervalMs)
        if (++owed >= historySize)
            nextHistoryMs = nowMs;

    for (int i = 0; i < owed; ++i)
        recordHistoryPoint();

    return owed > 0;
}

void MeterViewComponent::recordHistoryPoint()
{
    // A point taken while the status is stale is marked as having no audio; the graph draws it as
    // a gap.
    history[(size_t) historyWriteIndex] = { (float) momentary, (float) shortTerm, (float) integrated, ! shownStatus.stale };
    // The buffer is a ring: the write index wraps to 0 after the last slot.
    historyWriteIndex = (historyWriteIndex + 1) % historySize;
    // The count keeps growing; drawHistoryCurves caps what it draws at historyPointsShown.
    ++historyCount;
}

void MeterViewComponent::colourChanged()
{
    invalidateLayers();
}

void MeterViewComponent::invalidateLayers()
{
    // Empty images are rendered again by the next paint that needs them.
    backgroundLayer = {};
    overlayLayer = {};
    repaint();
}

/** Draws the two layers at the pixel scale the panel is painted at: the background over the
    whole panel, opaque; the overlay over the meter columns only, where it has something to show
    (a compact tile has none). */
void MeterViewComponent::renderLayers (float scale)
{
    // The scale is stored first because renderLayer reads it.
    layerScale = scale;
    backgroundLayer = renderLayer (juce::Image::RGB, layout.bounds, &MeterViewComponent::drawBackgroundLayer);
    overlayLayer = layout.form == PanelLayout::Form::detailed
                     ? renderLayer (juce::Image::ARGB, layout.meters, &MeterViewComponent::drawOverlayLayer)
                     : juce::Image();
}

juce::Image MeterViewComponent::renderLayer (juce::Image::PixelFormat format, juce::Rectangle<float> area,
                                             void (MeterViewComponent::*draw) (juce::Graphics&) const) const
{
    // An area of 200.5 by 100 at scale 2 gives a 401-by-200 image; each side is at least 1 pixel,
    // so an empty area still yields a valid image.
    const auto size = (area * layerScale).getSmallestIntegerContainer();
    juce::Image image (format, std::max (1, size.getWidth()), std::max (1, size.getHeight()), true);
    juce::Graphics g (image);
    // The area's top-left is moved to the origin and then scaled, so drawing code keeps using
    // panel coordinates.
    g.addTransform (juce::AffineTransform::translation (-area.getX(), -area.getY()).scaled (layerScale));
    (this->*draw) (g);
    return image;
}

void MeterViewComponent::drawLayer (juce::Graphics& g, const juce::Image& layer, juce::Rectangle<float> area) const
{
    g.setOpacity (1.0f);   // images take the opacity of the last colour set

    // At scale 1 on a whole-pixel position the image is copied as it is; otherwise it is scaled
    // back by 1 / layerScale, so a 401-pixel image at scale 2 covers 200.5 pixels.
    if (layerScale == 1.0f && area.getPosition() == area.getPosition().toInt().toFloat())
        g.drawImageAt (layer, (int) area.getX(), (int) area.getY());
    else
        g.drawImageTransformed (layer, juce::AffineTransform::scale (1.0f / layerScale).translated (area.getX(), area.getY()));
}

void MeterViewComponent::paint (juce::Graphics& g)
{
    if (layout.form == PanelLayout::Form::compact)
        paintTile (g);
    else
        paintDetailed (g);

    // The alarm frame is drawn last, over both forms.
    AlarmFrame::draw (g, layout.bounds, getAlarmsShown());
}

/** A vector device (a printer, or a reader of what is drawn) gets the layers drawn as they
    are, not as images of them. */
void MeterViewComponent::paintDetailed (juce::Graphics& g)
{
    // A vector device gets the layers drawn directly; any other context uses the cached images.
    const bool vector = g.getInternalContext().isVectorDevice();
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (vector)
        drawBackgroundLayer (g);
    else
    {
        // The layers are rendered again when missing or when the pixel scale changed, as when the
        // window moves to another display.
        if (! backgroundLayer.isValid() || scale != layerScale)
            renderLayers (scale);

        drawLayer (g, backgroundLayer, layout.bounds);
    }

    const auto metersArea = layout.meters.getSmallestIntegerContainer();

    // Readings are drawn only when the repainted area touches the meters.
    if (g.clipRegionIntersects (metersArea))
    {
        drawReadings (g);

        // Only a paint that covers all of the meters leaves them showing one face.
        if (g.getClipBounds().contains (metersArea))
            paintedFace = currentFace();
    }

    // The graph's curves, legend and programme line are drawn only when the repainted area touches
    // the graph column.
    if (layout.hasGraph && g.clipRegionIntersects (layout.graphColumn.getSmallestIntegerContainer()))
    {
        drawHistoryCurves (g);

        if (engine != nullptr && layout.hasPlot)
            drawLegend (g, layout.plot, layout.graph.getY());

        drawProgrammeLine (g);
    }

    // The overlay comes after the readings so that the scales and target markers lie over the
    // fills.
    if (g.clipRegionIntersects (metersArea))
    {
        if (vector)
            drawOverlayLayer (g);
        else
            drawLayer (g, overlayLayer, layout.meters);
    }

    // Readings of a source that delivers nothing are old: drawn dimmed, never as if live.
    if (isStale())
    {
        g.setColour (MeterPalette::panelFace.withAlpha (staleDimming));
        g.fillRect (layout.meters);
    }

    // The health badge is drawn after the dimming, so it is never dimmed.
    drawHealthLine (g);
}

/** The compact tile: its face (in the alarm colour while the source fails or is silent), its
    number and name, the health badge, the large reading with its caption and mark, the other
    loudness and the bar with the target's marker. */
void MeterViewComponent::paintTile (juce::Graphics& g)
{
    if (g.getInternalContext().isVectorDevice())
        drawTileBackground (g);
    else
    {
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

        if (! backgroundLayer.isValid() || scale != layerScale)
            renderLayers (scale);

        drawLayer (g, backgroundLayer, layout.bounds);
    }

    // The badge is drawn on every paint, not in the cached background, because its text and colour
    // follow each status.
    MeterPainter::drawHealthBadge (g, layout.badge, getHealthText(), healthColour (getHealthLevel()),
                                   TilePainter::badgeFontHeight);

    const auto& goal = target();
    // Integrated or momentary as chosen; any other tile reading shows short-term.
    const auto largeReading = tileReading == TileReading::integrated ? Reading::integrated
                            : tileReading == TileReading::momentary ? Reading::momentary : Reading::shortTerm;
    const auto value = tileValue();
    const auto meaning = goal.judge (largeReading, value);

    if (! layout.large.isEmpty())
        TilePainter::drawLargeReading (g, layout.large, layout.largeTextHeight, value, meaning);

    if (! layout.largeCaption.isEmpty())
        TilePainter::drawCaption (g, layout.largeCaption,
                                  (largeReading == Reading::integrated ? integratedCaption()
                                                                       : juce::String (largeReading == Reading::momentary ? "M" : "S"))
                                      + " LUFS");

    if (! layout.largeMark.isEmpty())
        TilePainter::drawMark (g, layout.largeMark, meaning);

    if (! layout.other.isEmpty())
    {
        // The second reading is short-term when the large one is integrated, and integrated
        // otherwise.
        const bool otherIsShortTerm = largeReading == Reading::integrated;
        const auto otherValue = otherIsShortTerm ? shortTerm : integrated;
        TilePainter::drawOther (g, layout.other, otherIsShortTerm ? juce::String ("S") : integratedCaption(), otherValue,
                                goal.judge (otherIsShortTerm ? Reading::shortTerm : Reading::integrated, otherValue));
    }

    if (! layout.tileBar.isEmpty())
    {
        TilePainter::drawBar (g, layout.tileBar, value, meaning);
        TilePainter::drawBarTarget (g, layout.tileBar, goal);
    }

    // The face is recorded only when the paint covered the whole meters area, as in the detailed
    // form.
    if (g.getClipBounds().contains (layout.meters.getSmallestIntegerContainer()))
        paintedFace = currentFace();

    if (isStale())
    {
        // The dimming uses the tile's own face colour, the alarm colour while alarmed, so it
        // blends with the background.
        g.setColour ((alarmed ? MeterPalette::alarmBackground : MeterPalette::panelFace).withAlpha (staleDimming));
        g.fillRect (layout.large.getUnion (layout.largeMark).getUnion (layout.other).getUnion (layout.tileBar));
    }
}

void MeterViewComponent::drawTileBackground (juce::Graphics& g) const
{
    // The face and the name are what the tile caches in its background layer.
    TilePainter::drawFace (g, layout.bounds, findColour (surroundColourId), alarmed);
    TilePainter::drawNumberAndName (g, layout.number, layout.name, meterIndex + 1, tileName());
}

double MeterViewComponent::tileValue() const noexcept
{
    // The value behind the tile's large reading; short-term is the default for anything not
    // listed.
    switch (tileReading)
    {
        case TileReading::integrated: return integrated;
        case TileReading::momentary:  return momentary;
        case TileReading::shortTerm:  break;
    }

    return shortTerm;
}

/** The tile's name for its source: the device's name or the URL without its scheme (the host
    and the path tell feeds apart), or what the title says instead. */
juce::String MeterViewComponent::tileName() const
{
    switch (shownStatus.titleForm)
    {
        case SourceStatus::TitleForm::waitingForUrl:  return "(no URL)";
        case SourceStatus::TitleForm::stream:
            return shownStatus.title.contains ("://") ? shownStatus.title.fromFirstOccurrenceOf ("://", false, false)
                                                       : shownStatus.title;
        case SourceStatus::TitleForm::device:
        case SourceStatus::TitleForm::message:        break;
    }

    return shownStatus.title;
}

bool MeterViewComponent::isFailingOrSilent() const noexcept
{
    // A down or silence alarm, or bad health, counts; the tile's face turns the alarm colour for
    // any of them.
    return shownStatus.alarms.contains (AlarmKind::down) || shownStatus.alarms.contains (AlarmKind::silence)
        || shownStatus.healthLevel == StreamHealth::Level::bad;
}

/** What stays the same from frame to frame under the readings: the panel, its title, the wells
    of the bars and the graph, captions, units and the graph's grid and labels. */
void MeterViewComponent::drawBackgroundLayer (juce::Graphics& g) const
{
    if (layout.form == PanelLayout::Form::compact)
    {
        drawTileBackground (g);
        return;
    }

    // The surround colour fills the corners left outside the rounded panel.
    g.fillAll (findColour (surroundColourId));
    g.setColour (MeterPalette::panelBackground);
    g.fillRoundedRectangle (layout.bounds, 6.0f);
    g.setColour (MeterPalette::panelFace);
    g.fillRoundedRectangle (layout.face, 4.0f);

    g.setColour (MeterPalette::titleText);
    g.setFont (boldFont (13.0f));
    g.drawText (title, layout.title, juce::Justification::centredLeft, true);

    drawCaption (g, layout.loudnessCaptions[0], "M", 12.0f);
    drawCaption (g, layout.loudnessCaptions[1], "S", 12.0f);

    g.setColour (MeterPalette::meterWell);

    for (const auto& bar : layout.peakBars)
        g.fillRoundedRectangle (bar, peakBarCorner);

    for (const auto& bar : layout.loudnessBars)
        g.fillRoundedRectangle (bar, loudnessBarCorner);

    // Only rows with room get captions; the integrated row shows its window's caption, as in "I
    // 1h".
    for (int i = 0; i < readoutRowCount; ++i)
        if (! layout.readoutRows[(size_t) i].isEmpty())
            drawReadoutCaptions (g, layout.readoutRows[(size_t) i], readoutRows[i],
                                 i == integratedRow ? integratedCaption() : juce::String (readoutRows[i].caption));

    if (! layout.hasGraph)
        return;

    g.setColour (MeterPalette::meterWell);
    g.fillRoundedRectangle (layout.graph, 3.0f);

    // The scale and time labels need an engine, which is why setSource re-renders when the engine
    // appears or goes.
    if (engine != nullptr && layout.hasPlot)
    {
        drawGraphScale (g, layout.plot, layout.scaleStrip.getX(), layout.scaleStrip.getWidth(), target());
        drawTimeLabels (g, layout.plot, layout.timeStrip);
    }
}

/** What stays the same and lies over the readings: the bars' scales and markers. */
void MeterViewComponent::drawOverlayLayer (juce::Graphics& g) const
{
    // Both peak bars get a line at the target's true-peak limit, in gold at 60% alpha.
    for (const auto& bar : layout.peakBars)
        drawBarLine (g, bar, target().truePeakLimit, MeterPalette::referenceGold.withAlpha (0.6f));

    drawPeakScale (g, layout.peakGap, layout.hasScales);

    for (const auto& bar : layout.loudnessBars)
        drawLoudnessScale (g, bar, target(), layout.hasScales);
}

double MeterViewComponent::readoutValue (int row) const noexcept
{
    // The order must match MeterPainter::readoutRows: M, M Pk, S, S Pk, I, LRA, TP; row must lie
    // within 0 .. 6.
    const double values[] = { momentary, maxMomentary, shortTerm, maxShortTerm,
                              integrated, loudnessRange, truePeak };
    return values[row];
}

bool MeterViewComponent::MeterFace::operator== (const MeterFace& other) const noexcept
{
    // Every member takes part; a field added to MeterFace but left out here would never trigger a
    // repaint when it changes.
    return std::tie (readouts, loudnessBarTops, peakBarTops, peakHoldRows,
                     loudnessBarsPastCaution, peakBarsPastCaution, peakHoldMeanings, tileBarEnd)
        == std::tie (other.readouts, other.loudnessBarTops, other.peakBarTops, other.peakHoldRows,
                     other.loudnessBarsPastCaution, other.peakBarsPastCaution, other.peakHoldMeanings, other.tileBarEnd);
}

double MeterViewComponent::peakCautionLevel() const noexcept
{
    // Peak fills turn amber at nearLimitRange below the limit and red above the limit.
    return target().truePeakLimit - LoudnessTarget::nearLimitRange;
}

double MeterViewComponent::loudnessAlertLevel (int bar) const noexcept
{
    // Bar 0 is momentary and bar 1 short-term, in the same order as the loudness bars and their
    // captions.
    return target().alertLevelFor (bar == 0 ? Reading::momentary : Reading::shortTerm);
}

MeterViewComponent::MeterFace MeterViewComponent::currentFace() const
{
    MeterFace face;

    // Readouts are kept as shownTenths, so -23.44 and -23.41 both give -234 and cause no repaint.
    for (int i = 0; i < readoutRowCount; ++i)
        face.readouts[(size_t) i] = shownTenths (readoutValue (i));

    const double levels[] = { momentary, shortTerm };

    for (size_t i = 0; i < 2; ++i)
    {
        const auto bar = (int) i;
        face.loudnessBarTops[i] = (int) barFillTop (layout.loudnessBars[i], levels[i]);
        face.loudnessBarsPastCaution[i] = fillPassesCaution (levels[i], loudnessAlertLevel (bar));
        face.peakBarTops[i] = (int) barFillTop (layout.peakBars[i], peakMeters[i].getBarLevel());
        face.peakBarsPastCaution[i] = fillPassesCaution (peakMeters[i].getBarLevel(), peakCautionLevel());
        face.peakHoldRows[i] = peakHoldRow (layout.peakBars[i], peakMeters[i].getHoldLevel());
        face.peakHoldMeanings[i] = target().judge (Reading::peak, peakMeters[i].getHoldLevel());
    }

    // The tile bar's end is stored in either form, so the same comparison serves both.
    face.tileBarEnd = TilePainter::barFillEnd (layout.tileBar, tileValue());
    return face;
}

void MeterViewComponent::drawReadings (juce::Graphics& g) const
{
    const auto& goal = target();
    const char* channels[] = { "L", "R" };

    for (int i = 0; i < 2; ++i)
    {
        const auto& bar = layout.peakBars[i];
        const auto holdMeaning = goal.judge (Reading::peak, peakMeters[i].getHoldLevel());
        // Each peak fill turns amber at the caution level and red past the true-peak limit; its
        // hold line takes the colour of what the hold level means.
        drawLevelFill (g, bar, peakMeters[i].getBarLevel(), peakBarCorner, peakCautionLevel(), goal.truePeakLimit);
        drawPeakHold (g, bar, peakMeters[i].getHoldLevel(), TargetColours::colourOf (holdMeaning));

        // A channel whose hold line is over the limit says so in words too: "L!".
        const bool over = holdMeaning == LoudnessTarget::Meaning::overLimit;
        // The caption strip is split in half: L on the left, R on the right.
        const auto caption = layout.peakCaptions.withWidth (layout.peakCaptions.getWidth() / 2.0f);
        drawCaption (g, caption.withX (caption.getX() + (float) i * caption.getWidth()),
                     juce::String (channels[i]) + (over ? "!" : ""), 10.0f);
    }

    const double levels[] = { momentary, shortTerm };

    for (int i = 0; i < 2; ++i)
    {
        const double alertLevel = loudnessAlertLevel (i);
        // A loudness bar passes caution and alert at the same level, so it shows no amber band:
        // green up to the alert level, red above it.
        drawLevelFill (g, layout.loudnessBars[i], levels[i], loudnessBarCorner, alertLevel, alertLevel);
    }

    for (int i = 0; i < readoutRowCount; ++i)
    {
        const auto& row = layout.readoutRows[(size_t) i];

        if (row.isEmpty())
            continue;

        const auto value = readoutValue (i);
        // Each row is judged as the reading its row names, so M Pk is judged as momentary.
        drawReadoutValue (g, row, layout.readoutMarkX[(size_t) i], value, goal.judge (readoutRows[i].reading, value));
    }
}

/** The health line, as a badge at the right of the title row: it never takes room from the
    controls or the readings. */
void MeterViewComponent::drawHealthLine (juce::Graphics& g) const
{
    // The badge is drawn at the health font height, rather than the tile's badge height.
    MeterPainter::drawHealthBadge (g, layout.badge, getHealthText(), healthColour (getHealthLevel()), healthFontHeight);
}

void MeterViewComponent::drawHistoryCurves (juce::Graphics& g) const
{
    // Without an engine, a plot or at least one point, the graph stays empty.
    if (engine == nullptr || history == nullptr || ! layout.hasPlot || historyCount < 1)
        return;

    const auto plot = layout.plot;
    // At most historyPointsShown points are drawn, oldest first, newest last.
    const int n = std::min (historyCount, historyPointsShown);
    const float bottom = plot.getBottom();
    GraphCurve momentaryCurve, shortTermCurve (true), integratedCurve;

    for (int i = 0; i < n; ++i)
    {
        // With writeIndex 2, n 5 and ring size S, this reads slots S-3, S-2, S-1, 0, 1.
        const auto& point = history[(size_t) ((historyWriteIndex - n + i + historySize) % historySize)];

        // A time without audio is a gap: the curves end before it and start again after it.
        if (! point.hasAudio)
        {
            for (auto* curve : { &momentaryCurve, &shortTermCurve, &integratedCurve })
                curve->endRun (bottom);

            continue;
        }

        // The newest point lands one step left of the plot's right edge; with fewer points than
        // historyPointsShown, the curves start to the right of the left edge.
        const float x = plot.getX() + (float) (i + historyPointsShown - n) * plot.getWidth() / (float) historyPointsShown;
        momentaryCurve.add (x, graphRow (plot, point.momentary), bottom);
        shortTermCurve.add (x, graphRow (plot, point.shortTerm), bottom);
        integratedCurve.add (x, graphRow (plot, point.integrated), bottom);
    }

    // The last short-term run is ended, as a gap ends one, before the curve is drawn.
    shortTermCurve.endRun (bottom);
    // The short-term curve is drawn first, so the momentary and integrated lines lie over its
    // area.
    drawShortTerm (g, plot, getLocalBounds(), shortTermCurve,
                   target().alertLevelFor (LoudnessTarget::Reading::shortTerm));

    g.setColour (MeterPalette::momentaryLine);
    // Momentary is stroked at 2 pixels and integrated at 1.5, so the slower curve reads as the
    // thinner line.
    g.strokePath (momentaryCurve.line, juce::PathStrokeType (2.0f));
    g.setColour (MeterPalette::integratedLine);
    g.strokePath (integratedCurve.line, juce::PathStrokeType (1.5f));
}
