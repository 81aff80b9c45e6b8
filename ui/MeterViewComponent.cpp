#include "ui/MeterViewComponent.h"

#include "metering/LoudnessEngine.h"

#include <algorithm>
#include <array>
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

    /** Well and level fill of a bar: a green gradient while the level is at most cautionLevel;
        above it green up to cautionLevel, amber from there to alertLevel and red above. */
    void drawLevelBar (juce::Graphics& g, juce::Rectangle<float> bar, double level, float cornerSize,
                       double cautionLevel, double alertLevel)
    {
        using Meaning = LoudnessTarget::Meaning;
        const float bottom = bar.getBottom();
        const float top = barRow (bar, level);

        g.setColour (Palette::meterWell);
        g.fillRoundedRectangle (bar, cornerSize);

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
    repaint();
}

void MeterViewComponent::targetChosen (LoudnessTarget::Preset preset)
{
    repaint();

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

    if (++historyTickCounter >= 3)
    {
        historyTickCounter = 0;
        recordHistoryPoint();
    }
    else if (! changed)
    {
        return;
    }

    if (++repaintTickCounter >= 2)
    {
        repaintTickCounter = 0;
        repaint();
    }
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
void MeterViewComponent::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::panelBackground);
    g.fillRoundedRectangle (bounds, 6.0f);

    auto face = bounds.reduced (4.0f);
    g.setColour (Palette::panelFace);
    g.fillRoundedRectangle (face, 4.0f);

    auto header = face.removeFromTop ((float) titleRowHeight);
    g.setColour (Palette::titleText);
    g.setFont (boldFont (13.0f));
    g.drawText (title, header.withTrimmedRight ((float) titleRowHeight).reduced (8.0f, 0.0f),
                juce::Justification::centredLeft, true);

    face.removeFromTop (30.0f);   // the control row
    face.removeFromTop (2.0f);

    auto content = face;
    auto peakColumn = content.removeFromLeft (56.0f);
    auto barColumn = content.removeFromLeft (content.getWidth() * 0.22f);
    auto readoutColumn = content.removeFromLeft (160.0f);
    auto graphColumn = content;

    drawPeakMeter (g, peakColumn.reduced (4.0f));

    auto bars = barColumn.reduced (6.0f, 4.0f);
    const float barWidth = std::max (0.0f, (barColumn.getWidth() - 18.0f) / 2.0f);
    using Reading = LoudnessTarget::Reading;
    drawLoudnessBar (g, bars.withWidth (barWidth), momentary, "M", Reading::momentary);
    drawLoudnessBar (g, bars.withX (bars.getX() + barWidth + 6.0f).withWidth (barWidth), shortTerm, "S", Reading::shortTerm);

    struct Row { const char* caption; double value; const char* unit; Reading reading; };
    const Row rows[] = { { "M",    momentary,     "LUFS", Reading::momentary },
                         { "M Pk", maxMomentary,  "LUFS", Reading::momentary },
                         { "S",    shortTerm,     "LUFS", Reading::shortTerm },
                         { "S Pk", maxShortTerm,  "LUFS", Reading::shortTerm },
                         { "I",    integrated,    "LUFS", Reading::integrated },
                         { "LRA",  loudnessRange, "LU",   Reading::loudnessRange },
                         { "TP",   truePeak,      "dBTP", Reading::peak } };

    auto readouts = readoutColumn.reduced (4.0f);
    const float rowHeight = readouts.getHeight() / 7.0f;

    for (const auto& row : rows)
        drawReadoutRow (g, readouts.removeFromTop (rowHeight), row.caption, row.value, row.unit, row.reading);

    // Readings of a source that delivers nothing are old: drawn dimmed, never as if live.
    if (stale)
    {
        g.setColour (Palette::panelFace.withAlpha (staleDimming));
        g.fillRect (peakColumn.getUnion (barColumn).getUnion (readoutColumn));
    }

    drawHistoryGraph (g, graphColumn.reduced (4.0f));

    // Along the top of the graph, reaching over the readouts' top margin when the text is long;
    // where the graph is too narrow (small panels in a full grid), over the title's right end.
    drawHealthLine (g, graphColumn.getWidth() >= narrowestHealthArea ? graphColumn.getUnion (readoutColumn).reduced (6.0f)
                                                                     : header.withTrimmedLeft (header.getWidth() * 0.4f).reduced (2.0f, 3.0f));

    if (isSilenceAlarmOn())
    {
        g.setColour (Palette::alertRed);
        g.drawRoundedRectangle (bounds.reduced (1.5f), 6.0f, silenceFrameWidth);
    }
}

/** The health line: a line of its own across the top of the graph, so that it never takes
    room from the title, the controls or the readings. */
void MeterViewComponent::drawHealthLine (juce::Graphics& g, juce::Rectangle<float> area) const
{
    const auto text = getHealthText();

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

void MeterViewComponent::drawPeakBar (juce::Graphics& g, juce::Rectangle<float> bar, double level) const
{
    const double limit = target().truePeakLimit;
    drawLevelBar (g, bar, level, 2.0f, limit - LoudnessTarget::nearLimitRange, limit);
    drawBarLine (g, bar, limit, Palette::referenceGold.withAlpha (0.6f));
}

void MeterViewComponent::drawPeakMeter (juce::Graphics& g, juce::Rectangle<float> area) const
{
    area = area.reduced (3.0f, 0.0f);

    auto captions = area.removeFromBottom (std::min (area.getHeight(), 18.0f));
    g.setColour (Palette::labelGrey);
    g.setFont (boldFont (10.0f));
    // A channel over the limit says so in words too: "L!".
    auto caption = [this] (const char* channel, double level)
    {
        return juce::String (channel) + (target().judge (LoudnessTarget::Reading::peak, level)
                                             == LoudnessTarget::Meaning::overLimit ? "!" : "");
    };
    g.drawText (caption ("L", samplePeakLeft), captions.withWidth (captions.getWidth() / 2.0f), juce::Justification::centredTop, true);
    g.drawText (caption ("R", samplePeakRight), captions.withTrimmedLeft (captions.getWidth() / 2.0f), juce::Justification::centredTop, true);

    area.removeFromBottom (std::min (area.getHeight(), 2.0f));

    const float w = area.getWidth();
    const auto leftBar = area.withWidth (0.35f * w);
    const auto rightBar = leftBar.withX (area.getX() + 0.65f * w);
    drawPeakBar (g, leftBar, samplePeakLeft);
    drawPeakBar (g, rightBar, samplePeakRight);

    const float gapLeft = leftBar.getRight();
    const float gapWidth = rightBar.getX() - gapLeft;
    const float bottom = area.getBottom();
    g.setFont (plainFont (7.0f));

    for (int mark : { 0, -6, -14, -18, -27, -36, -54 })
    {
        const float y = bottom - meterFraction (mark) * area.getHeight();
        g.setColour (scaleTickColour);
        g.drawLine (gapLeft - 3.0f, y, gapLeft, y, 1.0f);
        g.drawLine (rightBar.getX(), y, rightBar.getX() + 3.0f, y, 1.0f);

        g.setColour (scaleTextColour);
        g.drawText (juce::String (mark), truncatedBox (gapLeft, y - 5.0f, gapWidth, 10.0f),
                    juce::Justification::centred, true);
    }
}

void MeterViewComponent::drawLoudnessBar (juce::Graphics& g, juce::Rectangle<float> area, double level,
                                          const juce::String& caption, LoudnessTarget::Reading reading) const
{
    auto captionStrip = area.removeFromBottom (std::min (area.getHeight(), 18.0f));
    g.setColour (Palette::labelGrey);
    g.setFont (boldFont (12.0f));
    g.drawText (caption, captionStrip, juce::Justification::centredTop, true);

    area.removeFromBottom (std::min (area.getHeight(), 2.0f));

    const auto bar = area;
    const float bottom = bar.getBottom();
    const auto& goal = target();
    const double alertLevel = goal.alertLevelFor (reading);
    drawLevelBar (g, bar, level, 3.0f, alertLevel, alertLevel);

    // The target's band over the fill, and the target itself.
    const float bandTop = barRow (bar, goal.loudness + goal.tolerance);
    g.setColour (Palette::referenceGold.withAlpha (targetBandAlpha));
    g.fillRect (bar.getX(), bandTop, bar.getWidth(), barRow (bar, goal.loudness - goal.tolerance) - bandTop);
    drawBarLine (g, bar, goal.loudness, Palette::referenceGold.withAlpha (0.6f));

    g.setFont (plainFont (8.0f));

    for (int mark : { 0, -3, -6, -9, -14, -18, -27, -36, -45, -54 })
    {
        const float y = bottom - meterFraction (mark) * bar.getHeight();
        g.setColour (scaleTickColour);
        g.drawLine (bar.getX(), y, bar.getX() + 4.0f, y, 1.0f);

        g.setColour (scaleTextColour);
        g.drawText (juce::String (mark), truncatedBox (bar.getRight() - 18.0f, y - 5.0f, 16.0f, 10.0f),
                    juce::Justification::centredRight, true);
    }
}

void MeterViewComponent::drawReadoutRow (juce::Graphics& g, juce::Rectangle<float> area,
                                         const juce::String& caption, double value,
                                         const juce::String& unit, LoudnessTarget::Reading reading) const
{
    auto captionBox = area.removeFromLeft (std::min (area.getWidth(), 28.0f));
    g.setColour (Palette::labelGrey);
    g.setFont (boldFont (11.0f));
    g.drawText (caption, captionBox, juce::Justification::centredRight, true);

    const auto text = value <= silenceShownBelow ? juce::String ("-inf") : juce::String (value, 1);
    const float anchor = area.getX() + area.getWidth() / 2.0f - 8.0f;

    const auto meaning = target().judge (reading, value);
    g.setColour (colourOf (meaning));
    g.setFont (boldFont (16.0f));
    g.drawText (text, juce::Rectangle<float> (anchor - 80.0f, area.getY(), 80.0f, area.getHeight()),
                juce::Justification::centredRight, false);

    g.setColour (Palette::labelGrey);
    g.setFont (plainFont (10.0f));
    g.drawText (unit, juce::Rectangle<float> (anchor + unitGap, area.getY(), 40.0f, area.getHeight()),
                juce::Justification::centredLeft, false);

    // Colour is never the only sign: "LOW", "HIGH", "NEAR", "OVER" after the unit.
    const float markX = anchor + unitGap + plainFont (10.0f).getStringWidthFloat (unit) + 4.0f;
    g.setColour (colourOf (meaning));
    g.setFont (boldFont (10.0f));
    g.drawText (LoudnessTarget::markOf (meaning), juce::Rectangle<float> (markX, area.getY(), std::max (0.0f, area.getRight() - markX), area.getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
namespace
{
    struct GraphPoint { float x, y; double value; };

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

    void addQuad (juce::Path& path, float xa, float ya, float xb, float yb,
                  float xc, float yc, float xd, float yd)
    {
        path.startNewSubPath (xa, ya);
        path.lineTo (xb, yb);
        path.lineTo (xc, yc);
        path.lineTo (xd, yd);
        path.closeSubPath();
    }

    void addSegment (juce::Path& path, float x0, float y0, float x1, float y1)
    {
        path.startNewSubPath (x0, y0);
        path.lineTo (x1, y1);
    }

    /** The short-term loudness as a filled area and a line, blue at or below alertLevel and red above. */
    void drawShortTerm (juce::Graphics& g, juce::Rectangle<float> plot, const GraphPoint* points, int count,
                        double alertLevel)
    {
        const float B = plot.getBottom();
        const float T = graphRow (plot, alertLevel);
        juce::Path areaBelow, areaAbove, lineBelow, lineAbove;

        for (int i = 1; i < count; ++i)
        {
            const auto& p0 = points[i - 1];
            const auto& p1 = points[i];
            const bool above0 = p0.value > alertLevel;
            const bool above1 = p1.value > alertLevel;

            if (! above0 && ! above1)
            {
                addQuad (areaBelow, p0.x, B, p0.x, p0.y, p1.x, p1.y, p1.x, B);
                addSegment (lineBelow, p0.x, p0.y, p1.x, p1.y);
            }
            else if (above0 && above1)
            {
                addQuad (areaBelow, p0.x, B, p0.x, T, p1.x, T, p1.x, B);
                addQuad (areaAbove, p0.x, T, p0.x, p0.y, p1.x, p1.y, p1.x, T);
                addSegment (lineAbove, p0.x, p0.y, p1.x, p1.y);
            }
            else
            {
                const float xc = p0.x + (float) ((alertLevel - p0.value) / (p1.value - p0.value)) * (p1.x - p0.x);
                const auto& below = above0 ? p1 : p0;
                const auto& over  = above0 ? p0 : p1;

                addQuad (areaBelow, below.x, B, below.x, below.y, xc, T, xc, B);
                addQuad (areaBelow, xc, B, xc, T, over.x, T, over.x, B);
                areaAbove.startNewSubPath (xc, T);
                areaAbove.lineTo (over.x, over.y);
                areaAbove.lineTo (over.x, T);
                areaAbove.closeSubPath();
                addSegment (above0 ? lineAbove : lineBelow, p0.x, p0.y, xc, T);
                addSegment (above1 ? lineAbove : lineBelow, xc, T, p1.x, p1.y);
            }
        }

        g.setColour (Palette::shortTermArea);
        g.fillPath (areaBelow);
        g.setColour (Palette::shortTermAlertArea);
        g.fillPath (areaAbove);
        g.setColour (Palette::shortTermLine);
        g.strokePath (lineBelow, juce::PathStrokeType (1.5f));
        g.setColour (Palette::shortTermAlert);
        g.strokePath (lineAbove, juce::PathStrokeType (1.5f));
    }

    void drawTimeLabelsAndLegend (juce::Graphics& g, juce::Rectangle<float> plot,
                                  juce::Rectangle<float> timeStrip, float graphTop)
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

void MeterViewComponent::drawHistoryGraph (juce::Graphics& g, juce::Rectangle<float> area) const
{
    g.setColour (Palette::meterWell);
    g.fillRoundedRectangle (area, 3.0f);

    if (engine == nullptr || history == nullptr)
        return;

    auto plot = area;
    auto scaleStrip = plot.removeFromLeft (std::min (plot.getWidth(), 28.0f));
    auto timeStrip = plot.removeFromBottom (std::min (plot.getHeight(), 14.0f));

    if (plot.getWidth() < 4.0f || plot.getHeight() < 4.0f)
        return;

    drawGraphScale (g, plot, scaleStrip.getX(), scaleStrip.getWidth(), target());
    const double alertLevel = target().alertLevelFor (LoudnessTarget::Reading::shortTerm);

    if (historyCount < 1)
        return;

    const int n = std::min (historyCount, historyPointsShown);
    std::array<GraphPoint, historyPointsShown> shortTermPoints;
    juce::Path momentaryPath, integratedPath;
    int runStart = 0;   // the first point of the current run with audio

    for (int i = 0; i < n; ++i)
    {
        const auto& point = history[(size_t) ((historyWriteIndex - n + i + historySize) % historySize)];
        const float x = plot.getX() + (float) (i + historyPointsShown - n) * plot.getWidth() / (float) historyPointsShown;
        const float momentaryY = graphRow (plot, point.momentary);
        const float integratedY = graphRow (plot, point.integrated);

        // A time without audio is a gap: the curves end before it and start again after it.
        if (! point.hasAudio)
        {
            if (runStart < i)
                drawShortTerm (g, plot, shortTermPoints.data() + runStart, i - runStart, alertLevel);

            runStart = i + 1;
            continue;
        }

        if (i == runStart)
        {
            momentaryPath.startNewSubPath (x, momentaryY);
            integratedPath.startNewSubPath (x, integratedY);
        }
        else
        {
            momentaryPath.lineTo (x, momentaryY);
            integratedPath.lineTo (x, integratedY);
        }

        shortTermPoints[(size_t) i] = { x, graphRow (plot, point.shortTerm), (double) point.shortTerm };
    }

    if (n - runStart >= 2)
        drawShortTerm (g, plot, shortTermPoints.data() + runStart, n - runStart, alertLevel);

    g.setColour (Palette::momentaryLine);
    g.strokePath (momentaryPath, juce::PathStrokeType (2.0f));
    g.setColour (Palette::integratedLine);
    g.strokePath (integratedPath, juce::PathStrokeType (1.5f));

    drawTimeLabelsAndLegend (g, plot, timeStrip, area.getY());
}
