#include "ui/MeterViewComponent.h"

#include "metering/LoudnessEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    namespace Palette
    {
        const juce::Colour panelBackground { 0xff1a1a2e };
        const juce::Colour panelFace       { 0xff16213e };
        const juce::Colour titleText       { 0xffe0e0e0 };
        const juce::Colour labelGrey       { 0xff8899aa };
        const juce::Colour meterWell       { 0xff0a0a1a };
        const juce::Colour referenceGold   { 0xffffd700 };
        const juce::Colour darkGreen       { 0xff22aa66 };
        const juce::Colour alertRed        { 0xffff4444 };

        const juce::Colour controlBackground { 0xff222244 };
        const juce::Colour controlOutline    { 0xff444466 };
        const juce::Colour controlText       { 0xffccddee };

        const juce::Colour graphGrid         { 0x20ffffff };
        const juce::Colour momentaryLine     { 0xccffcc44 };
        const juce::Colour shortTermLine     { 0xcc44ddff };
        const juce::Colour shortTermAlert    { 0xccff4444 };
        const juce::Colour shortTermArea     { 0x1844ddff };
        const juce::Colour shortTermAlertArea{ 0x18ff4444 };
        const juce::Colour integratedLine    { 0xaa44ff44 };

        // Deep badge colours under light words, like the rest of the panel's text.
        const juce::Colour healthGood        { 0xff1d6b2b };
        const juce::Colour healthWarning     { 0xff8a5a00 };
        const juce::Colour healthBad         { 0xff9b1c1c };
        const juce::Colour healthInactive    { 0xff3c414c };
        const juce::Colour healthText        { 0xfff2f2f2 };
    }

    constexpr double silenceShownBelow = LoudnessTarget::silenceShownBelow;
    constexpr double changeThreshold = 0.1;
    constexpr float staleDimming = 0.6f;        // how much of a stale reading the dimming covers
    constexpr float silenceFrameWidth = 3.0f;
    constexpr float healthLineHeight = 16.0f;
    constexpr float narrowestHealthArea = 100.0f;

    juce::Colour healthColour (StreamHealth::Level level)
    {
        switch (level)
        {
            case StreamHealth::Level::good:     return Palette::healthGood;
            case StreamHealth::Level::warning:  return Palette::healthWarning;
            case StreamHealth::Level::bad:      return Palette::healthBad;
            case StreamHealth::Level::inactive: break;
        }

        return Palette::healthInactive;
    }
    constexpr double tickSeconds = 1.0 / 30.0;
    constexpr double longestDrainSeconds = 2.0;
    constexpr int titleRowHeight = 22;
    constexpr int targetChooserWidth = 96;   // the widest preset name at the chooser's font
    constexpr float targetBandAlpha = 0.18f;
    constexpr float graphBandAlpha = 0.08f;
    constexpr float scaleLabelHeight = 10.0f;
    constexpr float unitGap = 6.0f;   // between a readout's value and its unit: bright values need the room
    constexpr int closeButtonInset = 6;
    constexpr float crossThickness = 0.22f;       // of the cross's width
    constexpr float unavailableCloseAlpha = 0.3f;

    juce::Font plainFont (float height) { return juce::Font (height, juce::Font::plain); }
    juce::Font boldFont (float height)  { return juce::Font (height, juce::Font::bold); }

    /** Fraction of a bar's height, from the bottom, for a level in dB (-59 .. +9). */
    float meterFraction (double level)
    {
        if (level <= -59.0) return 0.0f;
        if (level >= 9.0)   return 1.0f;
        return (float) ((level + 59.0) / 68.0);
    }

    /** Fraction of the graph's height, from the bottom, for a loudness (-48 .. 0 LUFS). */
    float graphFraction (double level)
    {
        return (float) juce::jlimit (0.0, 1.0, (level + 48.0) / 48.0);
    }

    const juce::Colour scaleTickColour = Palette::labelGrey.withAlpha (0.3f);
    const juce::Colour scaleTextColour = Palette::labelGrey.withAlpha (0.4f);

    juce::Colour colourOf (LoudnessTarget::Meaning meaning)   { return LoudnessTarget::colourOf (meaning); }

    float barRow (juce::Rectangle<float> bar, double level)
    {
        return bar.getBottom() - meterFraction (level) * bar.getHeight();
    }

    void fillBarPart (juce::Graphics& g, juce::Rectangle<float> bar, float top, float bottom, juce::Colour colour)
    {
        if (bottom - top <= 0.0f)
            return;

        g.setColour (colour);
        g.fillRoundedRectangle (bar.getX(), top, bar.getWidth(), bottom - top, 2.0f);
    }

    /** A bar's level fill: a green gradient while the level is at most cautionLevel; above it
        green up to cautionLevel, amber from there to alertLevel and red above. */
    void drawLevelFill (juce::Graphics& g, juce::Rectangle<float> bar, double level, float cornerSize,
                        double cautionLevel, double alertLevel)
    {
        using Meaning = LoudnessTarget::Meaning;
        const float bottom = bar.getBottom();
        const float top = barRow (bar, level);

        if (bottom - top <= 0.5f)
            return;

        if (level <= cautionLevel)
        {
            g.setGradientFill (juce::ColourGradient (colourOf (Meaning::within), bar.getX(), top,
                                                     Palette::darkGreen, bar.getX(), bottom, false));
            g.fillRoundedRectangle (bar.getX(), top, bar.getWidth(), bottom - top, cornerSize);
            return;
        }

        const float cautionRow = barRow (bar, cautionLevel);
        const float alertRow = barRow (bar, alertLevel);
        fillBarPart (g, bar, cautionRow, bottom, colourOf (Meaning::within));
        fillBarPart (g, bar, std::max (top, alertRow), cautionRow, colourOf (Meaning::nearLimit));
        fillBarPart (g, bar, top, alertRow, colourOf (Meaning::overLimit));
    }

    void drawBarLine (juce::Graphics& g, juce::Rectangle<float> bar, double level, juce::Colour colour)
    {
        g.setColour (colour);
        g.fillRect (bar.getX(), (float) (int) barRow (bar, level), bar.getWidth(), 1.0f);
    }

    juce::Rectangle<float> truncatedBox (float x, float y, float w, float h)
    {
        return { (float) (int) x, (float) (int) y, (float) (int) w, (float) (int) h };
    }

    void styleComboBox (juce::Component& box, juce::Colour text)
    {
        box.setColour (juce::ComboBox::backgroundColourId, Palette::controlBackground);
        box.setColour (juce::ComboBox::textColourId, text);
        box.setColour (juce::ComboBox::outlineColourId, Palette::controlOutline);
        box.setColour (juce::ComboBox::arrowColourId, Palette::labelGrey);
    }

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
    std::fill_n (history.get(), historySize, HistoryPoint { -70.0f, -70.0f, -70.0f });

    sourceTypeBox.addItem ("Device", 1);
    sourceTypeBox.addItem ("Stream", 2);
    sourceTypeBox.setSelectedId (1, juce::dontSendNotification);
    styleComboBox (sourceTypeBox, juce::Colour (0xff00cccc));
    sourceTypeBox.addListener (this);
    sourceTypeBox.setComponentID ("sourceType");
    addAndMakeVisible (sourceTypeBox);

    deviceBox.setTextWhenNoChoicesAvailable ("No devices");
    styleComboBox (deviceBox, Palette::controlText);
    deviceBox.addListener (this);
    deviceBox.setComponentID ("device");
    addAndMakeVisible (deviceBox);

    urlEditor.setColour (juce::TextEditor::backgroundColourId, Palette::controlBackground);
    urlEditor.setColour (juce::TextEditor::textColourId, Palette::controlText);
    urlEditor.setColour (juce::TextEditor::outlineColourId, Palette::controlOutline);
    urlEditor.setTextToShowWhenEmpty ("Enter HLS/DASH URL...", Palette::labelGrey);
    urlEditor.setFont (plainFont (12.0f));
    urlEditor.onReturnKey = [this] { submitUrl(); };
    urlEditor.setComponentID ("url");
    addAndMakeVisible (urlEditor);
    urlEditor.setVisible (false);

    goButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2244aa));
    goButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe0e0e0));
    goButton.onClick = [this] { submitUrl(); };
    goButton.setComponentID ("go");
    addAndMakeVisible (goButton);
    goButton.setVisible (false);

    styleComboBox (targetChooser, Palette::referenceGold);
    targetChooser.onChosen = [this] (LoudnessTarget::Preset preset) { targetChosen (preset); };
    targetChooser.setComponentID ("target");
    addAndMakeVisible (targetChooser);

    setUpCloseButton();

    styleLabel (channelLabel, juce::Colour (0xff44cc44), boldFont (10.0f));
    channelLabel.setComponentID ("channels");
    addAndMakeVisible (channelLabel);

    styleLabel (sampleRateLabel, Palette::labelGrey, plainFont (10.0f));
    sampleRateLabel.setComponentID ("sampleRate");
    addAndMakeVisible (sampleRateLabel);

    setOpaque (true);
    setColour (surroundColourId, Palette::panelBackground);
    startTimerHz (30);
}

MeterViewComponent::~MeterViewComponent()
{
    stopTimer();
    sourceTypeBox.removeListener (this);
    deviceBox.removeListener (this);
}

//==============================================================================
void MeterViewComponent::setUpCloseButton()
{
    juce::Path cross;
    cross.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, crossThickness);
    cross.addLineSegment ({ 0.0f, 1.0f, 1.0f, 0.0f }, crossThickness);

    closeButton.setColours (Palette::labelGrey, Palette::titleText, Palette::alertRed);
    closeButton.setShape (cross, false, true, false);
    closeButton.setTooltip ("Close this panel and its source");
    closeButton.onClick = [this] { if (onCloseClicked != nullptr) onCloseClicked (meterIndex); };
    closeButton.setComponentID ("close");
    addAndMakeVisible (closeButton);
}

void MeterViewComponent::setCloseable (bool canBeClosed)
{
    closeButton.setEnabled (canBeClosed);
    closeButton.setAlpha (canBeClosed ? 1.0f : unavailableCloseAlpha);
}

void MeterViewComponent::showControlsForMode()
{
    deviceBox.setVisible (! streamMode);
    urlEditor.setVisible (streamMode);
    goButton.setVisible (streamMode);
}

void MeterViewComponent::setEngine (LoudnessEngine* newEngine)
{
    if ((engine == nullptr) != (newEngine == nullptr))
        invalidateLayers();   // the graph's scale is drawn only for a panel with an engine

    engine = newEngine;
    restartDrainClock();

    // A new source counts as delivering until it has had time to: from the next tick on.
    framesSeen = engine != nullptr ? engine->getFramesAnalysed() : 0;
    audioWatchRestarts = true;
    silentSinceMs = -1.0;
    stale = false;
}

void MeterViewComponent::setHealth (const juce::String& text, StreamHealth::Level level)
{
    healthText = text;
    healthLevel = level;
}

bool MeterViewComponent::isSilenceAlarmOn() const noexcept
{
    return ! stale && silentSinceMs >= 0.0 && nowMs - silentSinceMs >= silenceAlarmAfterMs;
}

juce::String MeterViewComponent::getHealthText() const
{
    if (isSilenceAlarmOn())
        return "Silence " + juce::String ((int) ((nowMs - silentSinceMs) / 1000.0)) + " s";

    if (! streamMode && engine != nullptr && stale)
        return "No signal";

    return streamMode ? healthText : juce::String();
}

StreamHealth::Level MeterViewComponent::getHealthLevel() const noexcept
{
    if (isSilenceAlarmOn() || (! streamMode && engine != nullptr && stale))
        return StreamHealth::Level::bad;

    return healthLevel;
}

void MeterViewComponent::setStreamMode (bool shouldShowStreamControls)
{
    streamMode = shouldShowStreamControls;
    restartDrainClock();
    sourceTypeBox.setSelectedId (streamMode ? 2 : 1, juce::dontSendNotification);
    showControlsForMode();
}

void MeterViewComponent::setDeviceNames (const juce::StringArray& names)
{
    deviceBox.clear (juce::dontSendNotification);

    for (int i = 0; i < names.size(); ++i)
        deviceBox.addItem (names[i], i + 1);
}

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

void MeterViewComponent::setChannelText (const juce::String& text)
{
    channelLabel.setText (text, juce::dontSendNotification);
}

void MeterViewComponent::setSampleRate (double newSampleRate)
{
    if (newSampleRate > 0.0)
    {
        sampleRate = newSampleRate;
        sampleRateLabel.setText (juce::String ((juce::int64) newSampleRate) + "Hz", juce::dontSendNotification);
    }
    else
    {
        sampleRateLabel.setText ("---", juce::dontSendNotification);
    }
}

void MeterViewComponent::setTarget (LoudnessTarget::Preset preset)
{
    targetChooser.setPreset (preset);
    invalidateLayers();   // the bars' and the graph's markers follow the target
}

void MeterViewComponent::targetChosen (LoudnessTarget::Preset preset)
{
    invalidateLayers();

    if (onTargetChosen != nullptr)
        onTargetChosen (meterIndex, preset);
}

void MeterViewComponent::resetDisplay()
{
    std::fill_n (history.get(), historySize, HistoryPoint { -70.0f, -70.0f, -70.0f });
    historyWriteIndex = 0;
    historyCount = 0;
    historyTickCounter = 0;
    maxMomentary = -70.0;
    maxShortTerm = -70.0;
    samplePeakLeft = -70.0;
    samplePeakRight = -70.0;
    repaint();
}

void MeterViewComponent::submitUrl()
{
    auto text = urlEditor.getText().trim();

    if (text.isEmpty() || onStreamUrlSubmitted == nullptr)
        return;

    onStreamUrlSubmitted (meterIndex, text);
    urlEditor.clear();
}

MeterViewComponent::Readings MeterViewComponent::getDisplayedReadings() const noexcept
{
    return { momentary, shortTerm, integrated, loudnessRange, truePeak,
             maxMomentary, maxShortTerm, samplePeakLeft, samplePeakRight };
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
        auto name = deviceBox.getText();

        if (name.isNotEmpty() && onDeviceChanged != nullptr)
            onDeviceChanged (meterIndex, name);
    }
}

void MeterViewComponent::sourceTypeChosen()
{
    const bool isStream = sourceTypeBox.getSelectedId() == 2;

    if (isStream == streamMode)
        return;

    streamMode = isStream;
    restartDrainClock();
    showControlsForMode();
    resized();

    if (onSourceTypeChanged != nullptr)
        onSourceTypeChanged (meterIndex, streamMode);
}

void MeterViewComponent::resized()
{
    auto area = getLocalBounds().reduced (4);
    auto titleRow = area.removeFromTop (titleRowHeight);   // the painted title and the close button
    closeButton.setBounds (titleRow.removeFromRight (titleRowHeight).reduced (closeButtonInset));

    auto row = area.removeFromTop (28).reduced (6, 2);
    const int targetWidth = std::min (targetChooserWidth, row.getWidth() / 4);   // narrow panels keep room for the source

    sourceTypeBox.setBounds (row.removeFromLeft (80));
    row.removeFromLeft (4);

    sampleRateLabel.setBounds (row.removeFromRight (50));
    channelLabel.setBounds (row.removeFromRight (50));
    row.removeFromRight (2);
    targetChooser.setBounds (row.removeFromRight (targetWidth));
    row.removeFromRight (4);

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

    updateLayout();
    invalidateLayers();
}

void MeterViewComponent::updateLayout()
{
    layout = {};
    layout.bounds = getLocalBounds().toFloat();

    auto face = layout.bounds.reduced (4.0f);
    layout.header = face.removeFromTop ((float) titleRowHeight);
    face.removeFromTop (30.0f);   // the control row
    face.removeFromTop (2.0f);

    auto content = face;
    auto peakColumn = content.removeFromLeft (56.0f);
    auto barColumn = content.removeFromLeft (content.getWidth() * 0.22f);
    auto readoutColumn = content.removeFromLeft (160.0f);
    layout.graphColumn = content;
    layout.meters = peakColumn.getUnion (barColumn).getUnion (readoutColumn);

    // Peak meter: two bars with the scale in the gap between them, captions under them.
    auto peaks = peakColumn.reduced (4.0f).reduced (3.0f, 0.0f);
    layout.peakCaptions = peaks.removeFromBottom (std::min (peaks.getHeight(), 18.0f));
    peaks.removeFromBottom (std::min (peaks.getHeight(), 2.0f));
    layout.peakBars[0] = peaks.withWidth (0.35f * peaks.getWidth());
    layout.peakBars[1] = layout.peakBars[0].withX (peaks.getX() + 0.65f * peaks.getWidth());
    layout.peakGap = peaks.withLeft (layout.peakBars[0].getRight()).withRight (layout.peakBars[1].getX());

    // Momentary and short-term bars side by side, each with its caption strip.
    const auto bars = barColumn.reduced (6.0f, 4.0f);
    const float barWidth = std::max (0.0f, (barColumn.getWidth() - 18.0f) / 2.0f);

    for (int i = 0; i < 2; ++i)
    {
        auto bar = bars.withX (bars.getX() + (float) i * (barWidth + 6.0f)).withWidth (barWidth);
        layout.loudnessCaptions[i] = bar.removeFromBottom (std::min (bar.getHeight(), 18.0f));
        bar.removeFromBottom (std::min (bar.getHeight(), 2.0f));
        layout.loudnessBars[i] = bar;
    }

    auto readouts = readoutColumn.reduced (4.0f);
    const float rowHeight = readouts.getHeight() / (float) readoutRowCount;

    for (auto& readoutRow : layout.readoutRows)
        readoutRow = readouts.removeFromTop (rowHeight);

    layout.graph = layout.graphColumn.reduced (4.0f);
    layout.plot = layout.graph;
    layout.scaleStrip = layout.plot.removeFromLeft (std::min (layout.plot.getWidth(), 28.0f));
    layout.timeStrip = layout.plot.removeFromBottom (std::min (layout.plot.getHeight(), 14.0f));
    layout.hasPlot = layout.plot.getWidth() >= 4.0f && layout.plot.getHeight() >= 4.0f;

    // Along the top of the graph, reaching over the readouts' top margin when the text is long;
    // where the graph is too narrow (small panels in a full grid), over the title's right end.
    layout.healthArea = layout.graphColumn.getWidth() >= narrowestHealthArea
                          ? layout.graphColumn.getUnion (readoutColumn).reduced (6.0f)
                          : layout.header.withTrimmedLeft (layout.header.getWidth() * 0.4f).reduced (2.0f, 3.0f);
}

//==============================================================================
void MeterViewComponent::timerCallback()
{
    if (engine == nullptr)
        return;

    nowMs = clock();   // read once a tick

    if (streamMode)
        drainStream();

    bool changed = false;
    copyReadings (changed);
    watchAudio();

    const bool historyChanged = ++historyTickCounter >= 3;

    if (historyChanged)
    {
        historyTickCounter = 0;
        recordHistoryPoint();
    }

    noteRepaintNeeded (changed, historyChanged);
}

/** Collects the parts that changed and repaints them on every second tick that changed
    something (15 Hz at most): the meters when readings moved, the graph when it gained a point,
    everything when the health line, the dimming or the silence frame changed. */
void MeterViewComponent::noteRepaintNeeded (bool readingsChanged, bool historyChanged)
{
    const bool healthChanged = healthDisplayChanged();

    if (! (readingsChanged || historyChanged || healthChanged))
        return;

    if (healthChanged)
        pendingRepaint = getLocalBounds();

    if (readingsChanged)
        pendingRepaint = pendingRepaint.getUnion (layout.meters.getSmallestIntegerContainer());

    if (historyChanged)
        pendingRepaint = pendingRepaint.getUnion (layout.graphColumn.getSmallestIntegerContainer());

    if (++repaintTickCounter >= 2)
    {
        repaintTickCounter = 0;
        repaint (pendingRepaint);
        pendingRepaint = {};
    }
}

bool MeterViewComponent::healthDisplayChanged()
{
    const auto text = getHealthText();
    const auto level = getHealthLevel();
    const bool silenceAlarm = isSilenceAlarmOn();

    if (text == shownHealthText && level == shownHealthLevel && stale == shownStale && silenceAlarm == shownSilenceAlarm)
        return false;

    shownHealthText = text;
    shownHealthLevel = level;
    shownStale = stale;
    shownSilenceAlarm = silenceAlarm;
    return true;
}

void MeterViewComponent::restartDrainClock() noexcept
{
    hasDrained = false;
    frameRemainder = 0.0;
}

void MeterViewComponent::drainStream()
{
    const auto elapsedSeconds = hasDrained ? (nowMs - lastDrainMs) / 1000.0 : tickSeconds;
    lastDrainMs = nowMs;
    hasDrained = true;
    drainFor (elapsedSeconds);
}

void MeterViewComponent::drainFor (double elapsedSeconds)
{
    // The engine's own rate first: a stream that changed its rate is measured at the new one.
    const auto engineRate = engine->getSampleRate();
    const auto rate = engineRate > 0 ? (double) engineRate : sampleRate;
    const auto due = frameRemainder + rate * juce::jlimit (0.0, longestDrainSeconds, elapsedSeconds);
    const auto wanted = due > 0.0 ? (size_t) std::round (due) : (size_t) 0;
    frameRemainder = due - (double) wanted;

    // One engine call analyses a bounded chunk: repeat until the share is done or the queue is empty.
    for (size_t done = 0; done < wanted;)
    {
        const auto frames = engine->drainAndAnalyse (wanted - done);

        if (frames == 0)
            break;

        done += frames;
    }
}

void MeterViewComponent::copyReadings (bool& changed)
{
    auto update = [&changed] (double& copy, const std::atomic<double>& reading, bool watched)
    {
        const double value = reading.load (std::memory_order_relaxed);

        if (watched && std::abs (value - copy) > changeThreshold)
            changed = true;

        copy = value;
    };

    update (momentary,       engine->momentary,       true);
    update (shortTerm,       engine->shortTerm,       true);
    update (integrated,      engine->integrated,      true);
    update (loudnessRange,   engine->loudnessRange,   true);
    update (truePeak,        engine->truePeak,        true);
    update (maxMomentary,    engine->maxMomentary,    false);
    update (maxShortTerm,    engine->maxShortTerm,    false);
    update (samplePeakLeft,  engine->samplePeakLeft,  true);
    update (samplePeakRight, engine->samplePeakRight, true);
}

/** Notes whether the source delivers (stale readings are drawn dimmed) and how long its
    momentary loudness has been below the silence threshold while it does. */
void MeterViewComponent::watchAudio()
{
    const auto frames = engine->getFramesAnalysed();

    if (frames != framesSeen || audioWatchRestarts)
    {
        audioWatchRestarts = false;
        framesSeen = frames;
        lastAudioMs = nowMs;
    }

    stale = nowMs - lastAudioMs > staleAfterMs;

    if (stale || momentary >= silenceThreshold)
        silentSinceMs = -1.0;
    else if (silentSinceMs < 0.0)
        silentSinceMs = nowMs;
}

void MeterViewComponent::recordHistoryPoint()
{
    history[(size_t) historyWriteIndex] = { (float) momentary, (float) shortTerm, (float) integrated, ! stale };
    historyWriteIndex = (historyWriteIndex + 1) % historySize;
    ++historyCount;
}

//==============================================================================
namespace
{
    float graphRow (juce::Rectangle<float> plot, double level)
    {
        return plot.getBottom() - graphFraction (level) * plot.getHeight();
    }

    /** Grid lines, the target's band and dashed line, and the dB labels in the scale strip
        (the target's own in gold, the grid's where they leave it room). */
    void drawGraphScale (juce::Graphics& g, juce::Rectangle<float> plot, float stripX, float stripWidth,
                         const LoudnessTarget& target)
    {
        g.setFont (plainFont (9.0f));
        const float targetRow = graphRow (plot, target.loudness);
        auto label = [&] (const juce::String& text, float row)
        {
            g.drawText (text, juce::Rectangle<float> (stripX, (float) (int) row - 5.0f, stripWidth, 10.0f),
                        juce::Justification::centred, true);
        };

        for (int level : { -3, -6, -9, -18, -27, -36, -45 })
        {
            const int row = (int) graphRow (plot, level);
            g.setColour (Palette::graphGrid);
            g.fillRect (plot.getX(), (float) row, plot.getWidth(), 1.0f);
            g.setColour (Palette::labelGrey.withAlpha (0.6f));

            if (std::abs ((float) row - targetRow) >= scaleLabelHeight)
                label (juce::String (level), (float) row);
        }

        const float bandTop = graphRow (plot, target.loudness + target.tolerance);
        g.setColour (Palette::referenceGold.withAlpha (graphBandAlpha));
        g.fillRect (plot.getX(), bandTop, plot.getWidth(), graphRow (plot, target.loudness - target.tolerance) - bandTop);

        const float dashes[] = { 4.0f, 3.0f };
        g.setColour (Palette::referenceGold.withAlpha (0.3f));
        g.drawDashedLine ({ plot.getX(), targetRow, plot.getRight(), targetRow }, dashes, 2, 1.0f);
        g.setColour (Palette::referenceGold.withAlpha (0.8f));
        label (juce::String (juce::roundToInt (target.loudness)), targetRow);
    }

    /** One curve of the graph: a line through its points in runs broken where the source
        delivered nothing, and for the short-term curve the area under each run. */
    struct Curve
    {
        explicit Curve (bool withArea = false) : hasArea (withArea) {}

        void add (float x, float y, float bottom)
        {
            if (! inRun)
            {
                line.startNewSubPath (x, y);
                run.clear();
                run.startNewSubPath (x, bottom);
                firstX = x;
                inRun = true;
            }
            else
            {
                line.lineTo (x, y);
            }

            if (hasArea)
                run.lineTo (x, y);

            lastX = x;
        }

        /** Ends the current run; its area is kept when it spans two points or more. */
        void endRun (float bottom)
        {
            if (hasArea && inRun && lastX > firstX)
            {
                run.lineTo (lastX, bottom);
                run.closeSubPath();
                area.addPath (run);
            }

            inRun = false;
        }

        juce::Path line, area;

    private:
        juce::Path run;
        float firstX = 0.0f, lastX = 0.0f;
        bool hasArea, inRun = false;
    };

    /** The short-term loudness as a filled area and a line, blue at or below alertLevel and red
        above: each is drawn twice, once clipped to the rows under alertLevel and once to those above. */
    void drawShortTerm (juce::Graphics& g, juce::Rectangle<float> plot, juce::Rectangle<int> bounds,
                        const Curve& curve, double alertLevel)
    {
        const int alertRow = juce::roundToInt (graphRow (plot, alertLevel));
        juce::Path outline;
        juce::PathStrokeType (1.5f).createStrokedPath (outline, curve.line);

        const struct { juce::Rectangle<int> rows; juce::Colour area, line; } parts[] =
            { { bounds.withTop (alertRow),    Palette::shortTermArea,      Palette::shortTermLine },
              { bounds.withBottom (alertRow), Palette::shortTermAlertArea, Palette::shortTermAlert } };

        for (const auto& part : parts)
        {
            const juce::Graphics::ScopedSaveState saved (g);

            if (! g.reduceClipRegion (part.rows))
                continue;

            g.setColour (part.area);
            g.fillPath (curve.area);
            g.setColour (part.line);
            g.fillPath (outline);
        }
    }

    void drawTimeLabels (juce::Graphics& g, juce::Rectangle<float> plot, juce::Rectangle<float> timeStrip)
    {
        g.setColour (Palette::labelGrey.withAlpha (0.5f));
        g.setFont (plainFont (9.0f));

        auto drawTimeLabel = [&] (const juce::String& text, float centreX)
        {
            g.drawText (text, juce::Rectangle<float> (centreX - 15.0f, timeStrip.getY(), 30.0f, timeStrip.getHeight()),
                        juce::Justification::centred, true);
        };

        for (int seconds = 5; seconds <= 25; seconds += 5)
            drawTimeLabel ("-" + juce::String (seconds) + "s", plot.getRight() - (float) seconds / 30.0f * plot.getWidth());

        drawTimeLabel ("0s", plot.getRight());
    }

    void drawLegend (juce::Graphics& g, juce::Rectangle<float> plot, float graphTop)
    {
        g.setFont (boldFont (9.0f));
        const struct { const char* text; float offset; juce::Colour colour; } legend[] =
            { { "M", 4.0f,  Palette::momentaryLine },
              { "S", 18.0f, Palette::shortTermLine },
              { "I", 32.0f, Palette::integratedLine } };

        for (const auto& entry : legend)
        {
            g.setColour (entry.colour);
            g.drawText (entry.text, truncatedBox (plot.getX() + entry.offset, graphTop + 2.0f, 12.0f, 10.0f),
                        juce::Justification::centredLeft, true);
        }
    }
}

//==============================================================================
namespace
{
    struct ReadoutRow { const char* caption; const char* unit; LoudnessTarget::Reading reading; };

    using Reading = LoudnessTarget::Reading;
    constexpr ReadoutRow readoutRows[] = { { "M",    "LUFS", Reading::momentary },
                                           { "M Pk", "LUFS", Reading::momentary },
                                           { "S",    "LUFS", Reading::shortTerm },
                                           { "S Pk", "LUFS", Reading::shortTerm },
                                           { "I",    "LUFS", Reading::integrated },
                                           { "LRA",  "LU",   Reading::loudnessRange },
                                           { "TP",   "dBTP", Reading::peak } };

    constexpr int peakScaleMarks[] = { 0, -6, -14, -18, -27, -36, -54 };
    constexpr int loudnessScaleMarks[] = { 0, -3, -6, -9, -14, -18, -27, -36, -45, -54 };
    constexpr float peakBarCorner = 2.0f;
    constexpr float loudnessBarCorner = 3.0f;

    /** Where a readout row's value ends and its unit begins. */
    float readoutAnchor (juce::Rectangle<float> row)
    {
        const auto value = row.withTrimmedLeft (std::min (row.getWidth(), 28.0f));
        return value.getX() + value.getWidth() / 2.0f - 8.0f;
    }

    void drawReadoutCaptions (juce::Graphics& g, juce::Rectangle<float> row, const ReadoutRow& text)
    {
        const float anchor = readoutAnchor (row);
        g.setColour (Palette::labelGrey);
        g.setFont (boldFont (11.0f));
        g.drawText (text.caption, row.withWidth (std::min (row.getWidth(), 28.0f)), juce::Justification::centredRight, true);
        g.setFont (plainFont (10.0f));
        g.drawText (text.unit, juce::Rectangle<float> (anchor + unitGap, row.getY(), 40.0f, row.getHeight()),
                    juce::Justification::centredLeft, false);
    }

    /** The value in the colour of its meaning, and after the unit the word for that meaning
        ("LOW", "HIGH", "NEAR", "OVER"), so that colour is never the only sign. */
    void drawReadoutValue (juce::Graphics& g, juce::Rectangle<float> row, const ReadoutRow& text,
                           double value, LoudnessTarget::Meaning meaning)
    {
        const auto shown = value <= silenceShownBelow ? juce::String ("-inf") : juce::String (value, 1);
        const float anchor = readoutAnchor (row);
        g.setColour (colourOf (meaning));
        g.setFont (boldFont (16.0f));
        g.drawText (shown, juce::Rectangle<float> (anchor - 80.0f, row.getY(), 80.0f, row.getHeight()),
                    juce::Justification::centredRight, false);

        const float markX = anchor + unitGap + plainFont (10.0f).getStringWidthFloat (text.unit) + 4.0f;
        g.setFont (boldFont (10.0f));
        g.drawText (LoudnessTarget::markOf (meaning),
                    juce::Rectangle<float> (markX, row.getY(), std::max (0.0f, row.getRight() - markX), row.getHeight()),
                    juce::Justification::centredLeft, true);
    }

    void drawPeakScale (juce::Graphics& g, juce::Rectangle<float> gap)
    {
        g.setFont (plainFont (7.0f));

        for (int mark : peakScaleMarks)
        {
            const float y = gap.getBottom() - meterFraction (mark) * gap.getHeight();
            g.setColour (scaleTickColour);
            g.drawLine (gap.getX() - 3.0f, y, gap.getX(), y, 1.0f);
            g.drawLine (gap.getRight(), y, gap.getRight() + 3.0f, y, 1.0f);

            g.setColour (scaleTextColour);
            g.drawText (juce::String (mark), truncatedBox (gap.getX(), y - 5.0f, gap.getWidth(), 10.0f),
                        juce::Justification::centred, true);
        }
    }

    /** The target's band and line over a loudness bar, and its scale. */
    void drawLoudnessScale (juce::Graphics& g, juce::Rectangle<float> bar, const LoudnessTarget& target)
    {
        const float bandTop = barRow (bar, target.loudness + target.tolerance);
        g.setColour (Palette::referenceGold.withAlpha (targetBandAlpha));
        g.fillRect (bar.getX(), bandTop, bar.getWidth(), barRow (bar, target.loudness - target.tolerance) - bandTop);
        drawBarLine (g, bar, target.loudness, Palette::referenceGold.withAlpha (0.6f));

        g.setFont (plainFont (8.0f));

        for (int mark : loudnessScaleMarks)
        {
            const float y = barRow (bar, mark);
            g.setColour (scaleTickColour);
            g.drawLine (bar.getX(), y, bar.getX() + 4.0f, y, 1.0f);

            g.setColour (scaleTextColour);
            g.drawText (juce::String (mark), truncatedBox (bar.getRight() - 18.0f, y - 5.0f, 16.0f, 10.0f),
                        juce::Justification::centredRight, true);
        }
    }

    void drawCaption (juce::Graphics& g, juce::Rectangle<float> strip, const juce::String& text, float height)
    {
        g.setColour (Palette::labelGrey);
        g.setFont (boldFont (height));
        g.drawText (text, strip, juce::Justification::centredTop, true);
    }
}

void MeterViewComponent::setTitle (const juce::String& newTitle)
{
    if (newTitle == title)
        return;

    title = newTitle;
    invalidateLayers();
}

void MeterViewComponent::colourChanged()
{
    invalidateLayers();
}

void MeterViewComponent::invalidateLayers()
{
    backgroundLayer = {};
    overlayLayer = {};
    repaint();
}

/** Draws the two layers at the pixel scale the panel is painted at: the background over the
    whole panel, opaque; the overlay over the meter columns only, where it has something to show. */
void MeterViewComponent::renderLayers (float scale)
{
    layerScale = scale;
    backgroundLayer = renderLayer (juce::Image::RGB, layout.bounds, &MeterViewComponent::drawBackgroundLayer);
    overlayLayer = renderLayer (juce::Image::ARGB, layout.meters, &MeterViewComponent::drawOverlayLayer);
}

juce::Image MeterViewComponent::renderLayer (juce::Image::PixelFormat format, juce::Rectangle<float> area,
                                             void (MeterViewComponent::*draw) (juce::Graphics&) const) const
{
    const auto size = (area * layerScale).getSmallestIntegerContainer();
    juce::Image image (format, std::max (1, size.getWidth()), std::max (1, size.getHeight()), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::translation (-area.getX(), -area.getY()).scaled (layerScale));
    (this->*draw) (g);
    return image;
}

void MeterViewComponent::drawLayer (juce::Graphics& g, const juce::Image& layer, juce::Rectangle<float> area) const
{
    g.setOpacity (1.0f);   // images take the opacity of the last colour set

    if (layerScale == 1.0f && area.getPosition() == area.getPosition().toInt().toFloat())
        g.drawImageAt (layer, (int) area.getX(), (int) area.getY());
    else
        g.drawImageTransformed (layer, juce::AffineTransform::scale (1.0f / layerScale).translated (area.getX(), area.getY()));
}

void MeterViewComponent::paint (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! backgroundLayer.isValid() || scale != layerScale)
        renderLayers (scale);

    drawLayer (g, backgroundLayer, layout.bounds);

    if (g.clipRegionIntersects (layout.meters.getSmallestIntegerContainer()))
        drawReadings (g);

    if (g.clipRegionIntersects (layout.graphColumn.getSmallestIntegerContainer()))
    {
        drawHistoryCurves (g);

        if (engine != nullptr && layout.hasPlot)
            drawLegend (g, layout.plot, layout.graph.getY());
    }

    if (g.clipRegionIntersects (layout.meters.getSmallestIntegerContainer()))
        drawLayer (g, overlayLayer, layout.meters);

    // Readings of a source that delivers nothing are old: drawn dimmed, never as if live.
    if (stale)
    {
        g.setColour (Palette::panelFace.withAlpha (staleDimming));
        g.fillRect (layout.meters);
    }

    drawHealthLine (g);

    if (isSilenceAlarmOn())
    {
        g.setColour (Palette::alertRed);
        g.drawRoundedRectangle (layout.bounds.reduced (1.5f), 6.0f, silenceFrameWidth);
    }
}

/** What stays the same from frame to frame under the readings: the panel, its title, the wells
    of the bars and the graph, captions, units and the graph's grid and labels. */
void MeterViewComponent::drawBackgroundLayer (juce::Graphics& g) const
{
    g.fillAll (findColour (surroundColourId));
    g.setColour (Palette::panelBackground);
    g.fillRoundedRectangle (layout.bounds, 6.0f);
    g.setColour (Palette::panelFace);
    g.fillRoundedRectangle (layout.bounds.reduced (4.0f), 4.0f);

    g.setColour (Palette::titleText);
    g.setFont (boldFont (13.0f));
    g.drawText (title, layout.header.withTrimmedRight ((float) titleRowHeight).reduced (8.0f, 0.0f),
                juce::Justification::centredLeft, true);

    drawCaption (g, layout.loudnessCaptions[0], "M", 12.0f);
    drawCaption (g, layout.loudnessCaptions[1], "S", 12.0f);

    g.setColour (Palette::meterWell);

    for (const auto& bar : layout.peakBars)
        g.fillRoundedRectangle (bar, peakBarCorner);

    for (const auto& bar : layout.loudnessBars)
        g.fillRoundedRectangle (bar, loudnessBarCorner);

    for (int i = 0; i < readoutRowCount; ++i)
        drawReadoutCaptions (g, layout.readoutRows[i], readoutRows[i]);

    g.setColour (Palette::meterWell);
    g.fillRoundedRectangle (layout.graph, 3.0f);

    if (engine != nullptr && layout.hasPlot)
    {
        drawGraphScale (g, layout.plot, layout.scaleStrip.getX(), layout.scaleStrip.getWidth(), target());
        drawTimeLabels (g, layout.plot, layout.timeStrip);
    }
}

/** What stays the same and lies over the readings: the bars' scales and markers. */
void MeterViewComponent::drawOverlayLayer (juce::Graphics& g) const
{
    for (const auto& bar : layout.peakBars)
        drawBarLine (g, bar, target().truePeakLimit, Palette::referenceGold.withAlpha (0.6f));

    drawPeakScale (g, layout.peakGap);

    for (const auto& bar : layout.loudnessBars)
        drawLoudnessScale (g, bar, target());
}

double MeterViewComponent::readoutValue (int row) const noexcept
{
    const double values[] = { momentary, maxMomentary, shortTerm, maxShortTerm,
                              integrated, loudnessRange, truePeak };
    return values[row];
}

void MeterViewComponent::drawReadings (juce::Graphics& g) const
{
    const auto& goal = target();
    const double peakLimit = goal.truePeakLimit;
    const double peaks[] = { samplePeakLeft, samplePeakRight };
    const char* channels[] = { "L", "R" };

    for (int i = 0; i < 2; ++i)
    {
        drawLevelFill (g, layout.peakBars[i], peaks[i], peakBarCorner, peakLimit - LoudnessTarget::nearLimitRange, peakLimit);

        // A channel over the limit says so in words too: "L!".
        const bool over = goal.judge (Reading::peak, peaks[i]) == LoudnessTarget::Meaning::overLimit;
        const auto caption = layout.peakCaptions.withWidth (layout.peakCaptions.getWidth() / 2.0f);
        drawCaption (g, caption.withX (caption.getX() + (float) i * caption.getWidth()),
                     juce::String (channels[i]) + (over ? "!" : ""), 10.0f);
    }

    const double levels[] = { momentary, shortTerm };
    const Reading kinds[] = { Reading::momentary, Reading::shortTerm };

    for (int i = 0; i < 2; ++i)
    {
        const double alertLevel = goal.alertLevelFor (kinds[i]);
        drawLevelFill (g, layout.loudnessBars[i], levels[i], loudnessBarCorner, alertLevel, alertLevel);
    }

    for (int i = 0; i < readoutRowCount; ++i)
    {
        const auto value = readoutValue (i);
        drawReadoutValue (g, layout.readoutRows[i], readoutRows[i], value, goal.judge (readoutRows[i].reading, value));
    }
}

/** The health line: a line of its own across the top of the graph, so that it never takes
    room from the title, the controls or the readings. */
void MeterViewComponent::drawHealthLine (juce::Graphics& g) const
{
    const auto text = getHealthText();
    auto area = layout.healthArea;

    if (text.isEmpty() || area.getWidth() < 8.0f || area.getHeight() < healthLineHeight)
        return;

    const auto font = boldFont (11.0f);
    const float width = std::min (area.getWidth(), font.getStringWidthFloat (text) + 12.0f);
    auto badge = area.removeFromTop (healthLineHeight).removeFromRight (width);

    g.setColour (healthColour (getHealthLevel()));
    g.fillRoundedRectangle (badge, 3.0f);
    g.setColour (Palette::healthText);
    g.setFont (font);
    g.drawText (text, badge, juce::Justification::centred, true);
}

void MeterViewComponent::drawHistoryCurves (juce::Graphics& g) const
{
    if (engine == nullptr || history == nullptr || ! layout.hasPlot || historyCount < 1)
        return;

    const auto plot = layout.plot;
    const int n = std::min (historyCount, historyPointsShown);
    const float bottom = plot.getBottom();
    Curve momentaryCurve, shortTermCurve (true), integratedCurve;

    for (int i = 0; i < n; ++i)
    {
        const auto& point = history[(size_t) ((historyWriteIndex - n + i + historySize) % historySize)];

        // A time without audio is a gap: the curves end before it and start again after it.
        if (! point.hasAudio)
        {
            for (auto* curve : { &momentaryCurve, &shortTermCurve, &integratedCurve })
                curve->endRun (bottom);

            continue;
        }

        const float x = plot.getX() + (float) (i + historyPointsShown - n) * plot.getWidth() / (float) historyPointsShown;
        momentaryCurve.add (x, graphRow (plot, point.momentary), bottom);
        shortTermCurve.add (x, graphRow (plot, point.shortTerm), bottom);
        integratedCurve.add (x, graphRow (plot, point.integrated), bottom);
    }

    shortTermCurve.endRun (bottom);
    drawShortTerm (g, plot, getLocalBounds(), shortTermCurve,
                   target().alertLevelFor (LoudnessTarget::Reading::shortTerm));

    g.setColour (Palette::momentaryLine);
    g.strokePath (momentaryCurve.line, juce::PathStrokeType (2.0f));
    g.setColour (Palette::integratedLine);
    g.strokePath (integratedCurve.line, juce::PathStrokeType (1.5f));
}
