#include "ui/MainGridComponent.h"

#include "metering/LoudnessEngine.h"

#include <cmath>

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

    juce::String deviceTitle (const juce::String& name, int index)
    {
        return name + " #" + juce::String (index + 1);
    }

    juce::String streamTitle (const juce::String& text, int index)
    {
        return "Stream #" + juce::String (index + 1) + " " + text;
    }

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

    sources.onStreamResolved = [this] (int index, bool started) { streamResolved (index, started); };
    sources.addDeviceSlot ({});
    rebuildMeters();
    startTimerHz (2);
}

MainGridComponent::~MainGridComponent()
{
    stopTimer();

    for (auto* button : { &addButton, &removeButton, &resetButton })
        button->removeListener (this);
}

MeterViewComponent* MainGridComponent::getMeter (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) meterViews.size()) ? meterViews[(size_t) index].get() : nullptr;
}

MeterViewComponent* MainGridComponent::meterWithSlot (int index) const
{
    return sources.getSlot (index) != nullptr ? getMeter (index) : nullptr;
}

//==============================================================================
void MainGridComponent::rebuildMeters()
{
    for (auto& meter : meterViews)
        removeChildComponent (meter.get());

    meterViews.clear();

    const auto names = sources.getInputDeviceNames();

    for (int i = 0; i < sources.getNumSlots(); ++i)
    {
        auto* slot = sources.getSlot (i);

        if (slot == nullptr)
            continue;

        const bool isStream = slot->kind == SourceKind::stream;
        auto meter = std::make_unique<MeterViewComponent>();
        meter->setEngine (slot->engine.get());
        meter->setTitle (isStream ? streamTitle (slot->displayName, i) : deviceTitle (slot->displayName, i));
        meter->setStreamMode (isStream);

        if (! isStream)
        {
            meter->setDeviceNames (names);
            meter->selectDevice (slot->displayName);
        }

        setupMeterCallbacks (*meter, i);
        addAndMakeVisible (*meter);
        meterViews.push_back (std::move (meter));
    }

    resized();
}

void MainGridComponent::setupMeterCallbacks (MeterViewComponent& meter, int index)
{
    meter.setMeterIndex (index);
    meter.onSourceTypeChanged  = [this] (int i, bool isStream)              { sourceTypeChanged (i, isStream); };
    meter.onDeviceChanged      = [this] (int i, const juce::String& name)  { deviceChanged (i, name); };
    meter.onStreamUrlSubmitted = [this] (int i, const juce::String& url)   { streamUrlSubmitted (i, url); };
}

void MainGridComponent::sourceTypeChanged (int index, bool isStream)
{
    if (isStream)
    {
        sources.setSourceType (index, SourceKind::stream);
    }
    else
    {
        sources.setSourceType (index, SourceKind::device);
        refreshDeviceLists();
    }

    if (auto* meter = meterWithSlot (index))
        meter->setEngine (sources.getSlot (index)->engine.get());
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
    {
        meter->setEngine (sources.getSlot (index)->engine.get());
        meter->setTitle (deviceTitle (deviceName, index));
    }
}

void MainGridComponent::streamUrlSubmitted (int index, const juce::String& url)
{
    const bool ok = sources.openStream (index, url);

    if (auto* meter = meterWithSlot (index))
    {
        meter->setEngine (sources.getSlot (index)->engine.get());
        // A YouTube link still being resolved shows the slot's "resolving" text until it ends.
        meter->setTitle (ok && ! sources.isResolving (index) ? streamTitle (url, index)
                                                             : sources.getSlot (index)->displayName);
    }
}

void MainGridComponent::streamResolved (int index, bool started)
{
    // The slot kept its engine while resolving; only the title changes.
    if (auto* meter = meterWithSlot (index))
    {
        const auto* slot = sources.getSlot (index);
        meter->setTitle (started ? streamTitle (slot->url, index) : slot->displayName);
    }
}

//==============================================================================
void MainGridComponent::buttonClicked (juce::Button* button)
{
    if (button == &addButton)
    {
        sources.addDeviceSlot ({});
        rebuildMeters();
        resized();
    }
    else if (button == &removeButton)
    {
        if (sources.getNumSlots() >= 2)
        {
            sources.removeSlot (sources.getNumSlots() - 1);
            rebuildMeters();
            resized();
        }
    }
    else if (button == &resetButton)
    {
        resetAll();
    }
}

void MainGridComponent::resetAll()
{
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
