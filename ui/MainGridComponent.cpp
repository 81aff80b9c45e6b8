#include "ui/MainGridComponent.h"

#include "metering/LoudnessEngine.h"

#include <cmath>
#include <optional>

namespace
{
    namespace Palette
    {
        const juce::Colour background   { 0xff0f0f23 };
        const juce::Colour headerBand   { 0xff161630 };
        const juce::Colour headerText   { 0xffe0e8f0 };
        const juce::Colour dividingLine { 0xff333366 };
        const juce::Colour footerBand   { 0xff1a1a30 };
    }

    constexpr int headerHeight = 44;
    constexpr int footerHeight = 38;

    /** Columns and rows of the grid for a number of panels. */
    std::pair<int, int> gridShape (int numPanels)
    {
        if (numPanels <= 1) return { 1, 1 };
        if (numPanels == 2) return { 2, 1 };
        if (numPanels <= 4) return { 2, 2 };
        if (numPanels <= 6) return { 3, 2 };
        if (numPanels <= 9) return { 3, 3 };

        const int columns = (int) std::ceil (std::sqrt ((double) numPanels));
        return { columns, (numPanels + columns - 1) / columns };
    }
}

//==============================================================================
MainGridComponent::MainGridComponent()
    : MainGridComponent (std::vector<SourceDescription>())
{
}

MainGridComponent::MainGridComponent (const std::vector<SourceDescription>& initialSources)
{
    setUpFooterButtons();
    sources.onStreamResolved = [this] (int index, bool) { retitle (index); };

    if (addPanels (initialSources) == 0)
        addDefaultPanel();

    setOpaque (true);
    setWantsKeyboardFocus (true);
    startTimerHz (2);
}

MainGridComponent::~MainGridComponent()
{
    stopTimer();

    for (auto* button : { &addButton, &removeButton, &resetButton })
        button->removeListener (this);
}

void MainGridComponent::setUpFooterButtons()
{
    struct ButtonStyle { juce::TextButton& button; juce::uint32 face, text; const char* id; };
    const ButtonStyle styles[] = { { addButton,    0xff2a2a4a, 0xff44cc44, "add" },
                                   { removeButton, 0xff2a2a4a, 0xffccddee, "remove" },
                                   { resetButton,  0xff4a2020, 0xffccddee, "reset" } };

    for (const auto& style : styles)
    {
        style.button.setColour (juce::TextButton::buttonColourId, juce::Colour (style.face));
        style.button.setColour (juce::TextButton::textColourOffId, juce::Colour (style.text));
        style.button.addListener (this);
        style.button.setComponentID (style.id);
        addAndMakeVisible (style.button);
    }
}

MeterViewComponent* MainGridComponent::getMeter (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) meterViews.size()) ? meterViews[(size_t) index].get() : nullptr;
}

MeterViewComponent* MainGridComponent::meterWithSlot (int index) const
{
    return sources.getSlot (index) != nullptr ? getMeter (index) : nullptr;
}

std::vector<SourceDescription> MainGridComponent::describePanels() const
{
    std::vector<SourceDescription> descriptions;

    for (int i = 0; i < sources.getNumSlots(); ++i)
    {
        const auto* meter = getMeter (i);
        const auto target = meter != nullptr ? meter->getTarget() : newPanelTarget;
        descriptions.push_back (sources.describeSlot (i).withTarget (LoudnessTarget::of (target).key));
    }

    return descriptions;
}

//==============================================================================
void MainGridComponent::addDefaultPanel()
{
    addPanels ({ SourceDescription::device ({}) });
}

int MainGridComponent::addPanels (const std::vector<SourceDescription>& newSources)
{
    std::optional<juce::StringArray> deviceNames;   // listed once, when a device panel needs them
    int added = 0;

    for (const auto& source : newSources)
    {
        if (getNumMeters() >= SourceDescription::maxCount)
            break;

        if (! source.isWithinLimits())
            continue;

        addPanel (source, deviceNames);
        ++added;
    }

    if (added > 0)
    {
        renumberPanels();
        resized();
        notifyPanelsChanged();
    }

    return added;
}

void MainGridComponent::addPanel (const SourceDescription& source, std::optional<juce::StringArray>& deviceNames)
{
    const int index = sources.addSlot (source);
    const auto* slot = sources.getSlot (index);
    const bool isStream = slot->kind == SourceKind::stream;

    auto meter = std::make_unique<MeterViewComponent>();
    meter->setColour (MeterViewComponent::surroundColourId, Palette::background);
    meter->setEngine (slot->engine.get());
    meter->setStreamMode (isStream);
    meter->setTarget (LoudnessTarget::presetWithKey (source.target).value_or (newPanelTarget));

    if (! isStream)
    {
        if (! deviceNames.has_value())
            deviceNames = sources.getInputDeviceNames();

        meter->setDeviceNames (*deviceNames);
        meter->selectDevice (slot->displayName);
    }

    setupMeterCallbacks (*meter);
    addAndMakeVisible (*meter);
    meterViews.push_back (std::move (meter));
}

void MainGridComponent::setupMeterCallbacks (MeterViewComponent& meter)
{
    meter.onSourceTypeChanged  = [this] (int i, bool isStream)              { sourceTypeChanged (i, isStream); };
    meter.onDeviceChanged      = [this] (int i, const juce::String& name)  { deviceChanged (i, name); };
    meter.onStreamUrlSubmitted = [this] (int i, const juce::String& url)   { streamUrlSubmitted (i, url); };
    meter.onCloseClicked       = [this] (int i)                            { closeClicked (i); };
    meter.onTargetChosen       = [this] (int, LoudnessTarget::Preset p)   { targetChosen (p); };
}

void MainGridComponent::removePanel (int index)
{
    if (getNumMeters() < 2 || meterWithSlot (index) == nullptr)
        return;

    // The panel goes first, so that its timer never meets the engine the slot frees.
    removeChildComponent (meterViews[(size_t) index].get());
    meterViews.erase (meterViews.begin() + index);
    sources.removeSlot (index);

    renumberPanels();
    resized();
    notifyPanelsChanged();
}

void MainGridComponent::closeClicked (int index)
{
    // The panel's close button is still inside its click: the panel goes once that has returned.
    juce::Component::SafePointer<MainGridComponent> grid (this);
    juce::Component::SafePointer<MeterViewComponent> meter (getMeter (index));

    juce::MessageManager::callAsync ([grid, meter]
                                     {
                                         if (grid != nullptr && meter != nullptr)
                                             grid->removePanel (meter->getMeterIndex());
                                     });
}

void MainGridComponent::targetChosen (LoudnessTarget::Preset preset)
{
    newPanelTarget = preset;
    notifyPanelsChanged();
}

void MainGridComponent::renumberPanels()
{
    for (int i = 0; i < getNumMeters(); ++i)
    {
        meterViews[(size_t) i]->setMeterIndex (i);
        meterViews[(size_t) i]->setCloseable (getNumMeters() > 1);
        retitle (i);
    }
}

//==============================================================================
juce::String MainGridComponent::titleFor (int index) const
{
    const auto* slot = sources.getSlot (index);

    if (slot == nullptr)
        return {};

    const auto number = " #" + juce::String (index + 1);

    if (slot->kind == SourceKind::device)
        return slot->displayName + number;

    switch (slot->streamState)
    {
        case StreamState::waitingForUrl:    return "Stream" + number + " (no URL)";
        case StreamState::playing:          return "Stream" + number + " " + slot->url;
        case StreamState::resolving:
        case StreamState::failed:           break;
    }

    // What is going on, unnumbered: "YouTube: resolving...", "FFmpeg not available", ...
    return slot->displayName;
}

void MainGridComponent::retitle (int index)
{
    if (auto* meter = meterWithSlot (index))
    {
        meter->setTitle (titleFor (index));
        meter->repaint();
    }
}

void MainGridComponent::sourceTypeChanged (int index, bool isStream)
{
    sources.setSourceType (index, isStream ? SourceKind::stream : SourceKind::device);

    if (! isStream)
        refreshDeviceLists();

    if (auto* meter = meterWithSlot (index))
        meter->setEngine (sources.getSlot (index)->engine.get());

    retitle (index);
    notifyPanelsChanged();
}

void MainGridComponent::refreshDeviceLists()
{
    const auto names = sources.getInputDeviceNames();

    for (int j = 0; j < getNumMeters(); ++j)
    {
        auto* slot = sources.getSlot (j);

        if (slot != nullptr && slot->kind == SourceKind::device)
        {
            meterViews[(size_t) j]->setDeviceNames (names);
            meterViews[(size_t) j]->selectDevice (slot->displayName);
        }
    }
}

void MainGridComponent::deviceChanged (int index, const juce::String& deviceName)
{
    sources.selectDevice (index, deviceName);

    if (auto* meter = meterWithSlot (index))
        meter->setEngine (sources.getSlot (index)->engine.get());

    retitle (index);
    notifyPanelsChanged();
}

void MainGridComponent::streamUrlSubmitted (int index, const juce::String& url)
{
    sources.openStream (index, url);

    if (auto* meter = meterWithSlot (index))
        meter->setEngine (sources.getSlot (index)->engine.get());

    retitle (index);
    notifyPanelsChanged();
}

void MainGridComponent::notifyPanelsChanged()
{
    if (onPanelsChanged != nullptr)
        onPanelsChanged();
}

//==============================================================================
void MainGridComponent::buttonClicked (juce::Button* button)
{
    if (button == &addButton)
        addDefaultPanel();
    else if (button == &removeButton)
        removePanel (getNumMeters() - 1);
    else if (button == &resetButton)
        resetAll();
}

bool MainGridComponent::keyPressed (const juce::KeyPress& key)
{
    const auto command = juce::ModifierKeys::commandModifier;

    if (key == juce::KeyPress ('n', command, 0))
        addDefaultPanel();
    else if (key == juce::KeyPress ('r', command, 0))
        resetAll();
    else
        return false;

    return true;
}

void MainGridComponent::resetAll()
{
    // Nothing here may take long per panel: RESET with many panels must not stall the window.
    for (int i = 0; i < sources.getNumSlots(); ++i)
    {
        auto* slot = sources.getSlot (i);

        if (slot != nullptr && slot->engine != nullptr)
            slot->engine->reset();

        if (auto* meter = getMeter (i))
            meter->resetDisplay();
    }
}

void MainGridComponent::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    sources.updateStreamHealth (now);

    for (int i = 0; i < getNumMeters(); ++i)
    {
        auto& meter = *meterViews[(size_t) i];
        meter.setChannelText (sources.getChannelLayoutText (i));
        meter.setSampleRate (sources.getSampleRate (i));
        meter.setHealth (sources.getHealthText (i, now), sources.getHealthLevel (i, now));
    }
}

//==============================================================================
void MainGridComponent::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds();
    g.fillAll (Palette::background);

    auto header = bounds.removeFromTop (headerHeight);
    g.setColour (Palette::headerBand);
    g.fillRect (header);
    g.setColour (Palette::headerText);
    g.setFont (juce::Font (17.0f, juce::Font::bold));
    g.drawText ("TARNOWELL", header.reduced (14, 0), juce::Justification::centredLeft, true);

    g.setColour (Palette::dividingLine);
    g.fillRect (0, headerHeight, getWidth(), 1);

    auto footer = getLocalBounds().removeFromBottom (footerHeight);
    g.setColour (Palette::footerBand);
    g.fillRect (footer);
    g.setColour (Palette::dividingLine);
    g.fillRect (0, footer.getY(), getWidth(), 1);
}

void MainGridComponent::resized()
{
    auto bounds = getLocalBounds();
    bounds.removeFromTop (headerHeight);

    auto footer = bounds.removeFromBottom (footerHeight).reduced (6, 4);
    addButton.setBounds (footer.removeFromLeft (30));
    footer.removeFromLeft (3);
    removeButton.setBounds (footer.removeFromLeft (30));
    footer.removeFromLeft (6);
    resetButton.setBounds (footer.removeFromLeft (60));

    const auto grid = bounds.reduced (4);
    const int n = getNumMeters();

    if (n == 0)
        return;

    const auto [columns, rows] = gridShape (n);
    const float cellWidth = (float) grid.getWidth() / (float) columns;
    const float cellHeight = (float) grid.getHeight() / (float) rows;

    for (int i = 0; i < n; ++i)
    {
        const int column = i % columns, row = i / columns;
        meterViews[(size_t) i]->setBounds (juce::roundToInt ((float) grid.getX() + (float) column * cellWidth + 3.0f),
                                           juce::roundToInt ((float) grid.getY() + (float) row * cellHeight + 3.0f),
                                           juce::roundToInt (cellWidth - 6.0f),
                                           juce::roundToInt (cellHeight - 6.0f));
    }
}
