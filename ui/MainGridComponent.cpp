/*
 * Keeps a grid of meter panels in step with a Monitor and lays them out either as a wall or as one
 * panel shown alone. Buttons, keys and panel callbacks change the set of sources only by asking
 * the monitor to add, replace or remove one. The monitor's listener calls then create, rebind or
 * delete the panels, so panel order and panel indices follow the monitor's own. meterViews and
 * shownAlone are the shared state: every layout pass reads both, and renumberPanels must run after
 * each change to meterViews so that the indices panels pass back in their callbacks stay valid.
 */
#include "ui/MainGridComponent.h"

#include "metering/LoudnessEngine.h"
#include "ui/GridShape.h"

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
        const juce::Colour hintText     { 0xff8090a8 };
    }

    // paint and resized both use these heights, so the bands that are drawn and the areas that are
    // laid out line up.
    constexpr int headerHeight = 44;
    constexpr int footerHeight = 38;
    constexpr float hintFontHeight = 13.0f;

    constexpr int gridMargin = 4;    // around the grid, inside the header and the footer
    constexpr float cellMargin = 3.0f;   // around each panel, inside its cell

    /** The panel's bounds in the cell at column, row of cells this size from the grid's origin. */
    juce::Rectangle<int> panelBounds (juce::Rectangle<int> grid, float cellWidth, float cellHeight, int column, int row)
    {
        // Each edge is computed in float from the column or row number and rounded on its own, so
        // rounding never builds up across a row. With grid x 4, cellWidth 250.4 and column 2, x is
        // round(4 + 500.8 + 3) = 508 and the width is round(244.4) = 244.
        return { juce::roundToInt ((float) grid.getX() + (float) column * cellWidth + cellMargin),
                 juce::roundToInt ((float) grid.getY() + (float) row * cellHeight + cellMargin),
                 juce::roundToInt (cellWidth - 2.0f * cellMargin),
                 juce::roundToInt (cellHeight - 2.0f * cellMargin) };
    }
}

//==============================================================================
MainGridComponent::MainGridComponent (Monitor& monitorToShow)
    : monitor (monitorToShow)
{
    setUpFooterButtons();

    // Sources the monitor already holds get their panels through sourceAdded, the same path later
    // additions take, before the grid starts listening.
    for (int i = 0; i < monitor.size(); ++i)
        sourceAdded (*monitor.get (i));

    monitor.addListener (this);

    // addPanels only asks the monitor for a source; the panel itself comes from the sourceAdded
    // callback, which is why the listener must already be registered here.
    if (monitor.size() == 0)
        addDefaultPanel();

    setOpaque (true);
    setWantsKeyboardFocus (true);
}

MainGridComponent::~MainGridComponent()
{
    // Detaches from the monitor first, so no listener call can reach a grid whose members are
    // being destroyed.
    monitor.removeListener (this);

    for (auto* button : { &addButton, &removeButton, &resetButton, &reportButton })
        button->removeListener (this);
}

void MainGridComponent::setUpFooterButtons()
{
    // Each entry pairs a footer button with its face colour, its text colour and its component ID,
    // so all four buttons are set up in one loop.
    struct ButtonStyle { juce::TextButton& button; juce::uint32 face, text; const char* id; };
    const ButtonStyle styles[] = { { addButton,    0xff2a2a4a, 0xff44cc44, "add" },
                                   { removeButton, 0xff2a2a4a, 0xffccddee, "remove" },
                                   { resetButton,  0xff4a2020, 0xffccddee, "reset" },
                                   { reportButton, 0xff2a2a4a, 0xffccddee, "report" } };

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
    // Any index out of range, negatives included, gives nullptr; every panel callback relies on
    // this to ignore a stale index.
    return juce::isPositiveAndBelow (index, (int) meterViews.size()) ? meterViews[(size_t) index].get() : nullptr;
}

MeterViewComponent* MainGridComponent::meterShowing (const Source& source) const
{
    // Linear search by source pointer; nullptr when no panel shows that source.
    for (const auto& meter : meterViews)
        if (meter->getSource() == &source)
            return meter.get();

    return nullptr;
}

//==============================================================================
void MainGridComponent::addDefaultPanel()
{
    addPanels ({ SourceDescription::device ({}) });
}

int MainGridComponent::addPanels (const std::vector<SourceDescription>& newSources)
{
    int added = 0;

    for (const auto& source : newSources)
        if (monitor.add (source) != nullptr)
            ++added;

    return added;
}

void MainGridComponent::sourceAdded (Source& source)
{
    // While a panel is shown alone, layOutPanels places only that panel, so without this step the
    // new panel would be visible with no bounds.
    showWall();   // the new panel is seen at once

    auto meter = std::make_unique<MeterViewComponent>();
    meter->setColour (MeterViewComponent::surroundColourId, Palette::background);
    meter->setTarget (newPanelTarget);   // unless the source brings a target of its own
    meter->setSource (&source);

    // Only device panels need the device list and a selected device.
    if (! meter->isStreamMode())
        showDevices (*meter);

    setupMeterCallbacks (*meter);
    addAndMakeVisible (*meter);

    // The monitor appends: the panel order stays the monitor's.
    meterViews.push_back (std::move (meter));
    // Renumbering comes before the layout: the new panel's index must equal its position in the
    // vector, and close buttons appear as soon as there are two panels.
    renumberPanels();
    resized();
}

void MainGridComponent::sourceReplacing (Source& old, Source& replacement)
{
    if (auto* meter = meterShowing (old))
    {
        // The panel keeps its place, index and display; only its source pointer moves, and it
        // moves before the old source goes.
        meter->setSource (&replacement);

        if (! meter->isStreamMode())
            showDevices (*meter);
    }
}

void MainGridComponent::sourceRemoving (Source& source)
{
    showWall();   // never a panel alone that has gone, nor one alone among fewer

    // The panel leaves the component tree before erase destroys it through its unique_ptr. The
    // return must follow at once, because erase has invalidated the iterator.
    for (auto it = meterViews.begin(); it != meterViews.end(); ++it)
    {
        if ((*it)->getSource() == &source)
        {
            removeChildComponent (it->get());
            meterViews.erase (it);
            renumberPanels();
            resized();
            return;
        }
    }
}

void MainGridComponent::sourcesChanged()
{
    // Only forwards the change; onPanelsChanged may be left empty.
    if (onPanelsChanged != nullptr)
        onPanelsChanged();
}

const juce::StringArray& MainGridComponent::listDevices (bool afresh)
{
    // The device list is queried once and then reused; afresh forces a new query, and every later
    // showDevices call sees the new list.
    if (afresh || ! deviceNames.has_value())
        deviceNames = Monitor::getInputDeviceNames();

    return *deviceNames;
}

void MainGridComponent::showDevices (MeterViewComponent& meter)
{
    // The panel's chooser is refilled from the cached list, then set to the device named by the
    // source's status title.
    meter.setDeviceNames (listDevices (false));
    meter.selectDevice (meter.getSource()->getStatus().title);
}

void MainGridComponent::setupMeterCallbacks (MeterViewComponent& meter)
{
    // Panels report by index, not by pointer, so each handler resolves the index through getMeter,
    // which turns a stale index into nullptr.
    meter.onSourceTypeChanged  = [this] (int i, bool isStream)              { sourceTypeChanged (i, isStream); };
    meter.onDeviceChanged      = [this] (int i, const juce::String& name)  { deviceChanged (i, name); };
    meter.onStreamUrlSubmitted = [this] (int i, const juce::String& url)   { streamUrlSubmitted (i, url); };
    meter.onCloseClicked       = [this] (int i)                            { closeClicked (i); };
    meter.onTargetChosen       = [this] (int i, LoudnessTarget::Preset p)
    {
        // The preset is remembered for the next new panel even when the index is stale and no
        // source gets it.
        newPanelTarget = p;

        if (auto* meterChosen = getMeter (i); meterChosen != nullptr && meterChosen->getSource() != nullptr)
            monitor.setTarget (*meterChosen->getSource(), LoudnessTarget::of (p).key);
    };
    meter.onIntegrationWindowChosen = [this] (int i, IntegrationWindow window)
    {
        if (auto* meterChosen = getMeter (i); meterChosen != nullptr && meterChosen->getSource() != nullptr)
            monitor.setIntegrationWindow (*meterChosen->getSource(), window);
    };
    meter.onTileReadingChosen = [this] (int i, TileReading reading)
    {
        if (auto* meterChosen = getMeter (i); meterChosen != nullptr && meterChosen->getSource() != nullptr)
        {
            // Unlike the target and alarm choices, the tile reading is also applied to the panel
            // itself here, as well as to the monitor.
            monitor.setTileReading (*meterChosen->getSource(), reading);
            meterChosen->setTileReading (reading);
        }
    };
    meter.onShowAloneRequested = [this] (int i) { toggleShownAlone (i); };
    meter.onProgrammeToggled = [this] (int i) { toggleProgramme (i); };
    meter.onAlarmSwitched = [this] (int i, AlarmKind kind, bool enabled)
    {
        if (auto* meterChosen = getMeter (i); meterChosen != nullptr && meterChosen->getSource() != nullptr)
            monitor.setAlarmEnabled (*meterChosen->getSource(), kind, enabled);
    };
}

void MainGridComponent::toggleProgramme (int index)
{
    if (auto* meter = getMeter (index); meter != nullptr && meter->getSource() != nullptr)
        monitor.toggleProgramme (*meter->getSource());
}

MeterViewComponent* MainGridComponent::focusedMeter() const
{
    // Walks up from the focused component through its parents, so a focused child of a panel, such
    // as a text box, still finds that panel.
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
        for (const auto& meter : meterViews)
            if (meter.get() == c)
                return meter.get();

    // When the focus is in no panel, a lone panel counts as focused; with several panels, none
    // does.
    return getNumMeters() == 1 ? meterViews.front().get() : nullptr;
}

//==============================================================================
void MainGridComponent::showAlone (int index)
{
    auto* meter = getMeter (index);

    if (meter == nullptr)
        return;

    // shownAlone is set before the layout, because layOutPanels reads it to give this panel the
    // whole grid.
    shownAlone = meter;

    for (auto& each : meterViews)
    {
        each->setVisible (each.get() == meter);
        each->setShownAlone (each.get() == meter);
    }

    resized();
    repaint();

    // Enter and Esc work at once (only a panel on the screen can take the focus).
    if (meter->isShowing())
        meter->grabKeyboardFocus();
}

void MainGridComponent::showWall()
{
    // Already on the wall: nothing is relaid, and the focus does not move.
    if (shownAlone == nullptr)
        return;

    // The pointer is kept so the former alone panel can take the focus once every panel is visible
    // again.
    auto* wasAlone = shownAlone;
    shownAlone = nullptr;

    for (auto& meter : meterViews)
    {
        meter->setVisible (true);
        meter->setShownAlone (false);
    }

    resized();
    repaint();

    // The panel keeps the focus on the wall: Enter shows it alone again.
    if (wasAlone->isShowing())
        wasAlone->grabKeyboardFocus();
}

int MainGridComponent::getPanelShownAlone() const noexcept
{
    // -1 matches no panel's index, so toggleShownAlone with any valid index shows that panel
    // alone.
    return shownAlone != nullptr ? shownAlone->getMeterIndex() : -1;
}

void MainGridComponent::toggleShownAlone (int index)
{
    // Asking again for the panel already shown alone returns to the wall. Any other index shows
    // that panel alone, and an invalid one is ignored by showAlone.
    if (index == getPanelShownAlone())
        showWall();
    else
        showAlone (index);
}

void MainGridComponent::requestReport()
{
    if (onReportRequested != nullptr)
        onReportRequested();
}

void MainGridComponent::removePanel (int index)
{
    auto* meter = getMeter (index);

    // The only panel is never removed, and neither is a panel without a source; an index out of
    // range is ignored.
    if (getNumMeters() < 2 || meter == nullptr || meter->getSource() == nullptr)
        return;

    // The monitor tells this grid, which lets the panel go before the source is freed.
    monitor.remove (*meter->getSource());
}

void MainGridComponent::closeClicked (int index)
{
    // The panel's close button is still inside its click: the panel goes once that has returned.
    juce::Component::SafePointer<MainGridComponent> grid (this);
    juce::Component::SafePointer<MeterViewComponent> meter (getMeter (index));

    juce::MessageManager::callAsync ([grid, meter]
                                     {
                                         // The index is read when the call runs, not at the click,
                                         // because earlier panels may have been removed and
                                         // renumbered in between. If either pointer is gone,
                                         // nothing happens.
                                         if (grid != nullptr && meter != nullptr)
                                             grid->removePanel (meter->getMeterIndex());
                                     });
}

void MainGridComponent::renumberPanels()
{
    // After any insert or erase, indices match vector positions again. Close buttons show only
    // from two panels on, the same rule removePanel applies.
    for (int i = 0; i < getNumMeters(); ++i)
    {
        meterViews[(size_t) i]->setMeterIndex (i);
        meterViews[(size_t) i]->setCloseable (getNumMeters() > 1);
    }
}

//==============================================================================
void MainGridComponent::replaceSource (int index, const SourceDescription& description)
{
    auto* meter = getMeter (index);

    // The panel itself is updated through the monitor's sourceReplacing callback, not here.
    if (meter != nullptr && meter->getSource() != nullptr)
        monitor.replace (*meter->getSource(), description);
}

void MainGridComponent::sourceTypeChanged (int index, bool isStream)
{
    replaceSource (index, isStream ? SourceDescription::stream ({}) : SourceDescription::device ({}));

    // A panel switched to a stream has no device chooser, so the list is refreshed only when a
    // panel switches to a device.
    if (isStream)
        return;

    // The devices may have changed since they were listed: every device panel shows them afresh.
    listDevices (true);

    for (auto& meter : meterViews)
        if (! meter->isStreamMode())
            showDevices (*meter);
}

void MainGridComponent::deviceChanged (int index, const juce::String& deviceName)
{
    replaceSource (index, SourceDescription::device (deviceName));
}

void MainGridComponent::streamUrlSubmitted (int index, const juce::String& url)
{
    replaceSource (index, SourceDescription::stream (url));
}

//==============================================================================
void MainGridComponent::buttonClicked (juce::Button* button)
{
    // The minus button always targets the last panel; removePanel refuses when that panel is the
    // only one.
    if (button == &addButton)
        addDefaultPanel();
    else if (button == &removeButton)
        removePanel (getNumMeters() - 1);
    else if (button == &resetButton)
        resetAll();
    else if (button == &reportButton)
        requestReport();
}

bool MainGridComponent::keyPressed (const juce::KeyPress& key)
{
    // commandModifier is Ctrl on Windows and Linux and Cmd on macOS.
    const auto command = juce::ModifierKeys::commandModifier;

    if (key == juce::KeyPress ('n', command, 0))
        addDefaultPanel();
    else if (key == juce::KeyPress ('r', command, 0))
        resetAll();
    else if (key == juce::KeyPress ('e', command, 0))
        requestReport();
    else if (key == juce::KeyPress ('m', command, 0))
    {
        // When no panel counts as focused, Ctrl+M does nothing, but the key is still reported as
        // handled.
        if (auto* meter = focusedMeter())
            toggleProgramme (meter->getMeterIndex());
    }
    else if (key == juce::KeyPress::escapeKey && shownAlone != nullptr)
        showWall();
    else
        return false;

    return true;
}

void MainGridComponent::resetAll()
{
    // Nothing here may take long per panel: RESET with many panels must not stall the window.
    monitor.resetAll();

    // Each panel's history and held values are cleared only after the monitor has restarted the
    // measurements.
    for (auto& meter : meterViews)
        meter->resetDisplay();
}

//==============================================================================
void MainGridComponent::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds();
    // The whole component is filled first because it is opaque; the bands are then painted over
    // it.
    g.fillAll (Palette::background);

    auto header = bounds.removeFromTop (headerHeight);
    g.setColour (Palette::headerBand);
    g.fillRect (header);
    g.setColour (Palette::headerText);
    g.setFont (juce::Font (17.0f, juce::Font::bold));
    g.drawText ("TARNOWELL", header.reduced (14, 0), juce::Justification::centredLeft, true);

    // The hint is drawn only while a panel is shown alone, in the header's right end.
    if (shownAlone != nullptr)
    {
        g.setColour (Palette::hintText);
        g.setFont (juce::Font (hintFontHeight));
        g.drawText ("Esc: back to the wall", header.reduced (14, 0), juce::Justification::centredRight, true);
    }

    g.setColour (Palette::dividingLine);
    // A one-pixel line along the header's bottom edge.
    g.fillRect (0, headerHeight, getWidth(), 1);

    // This is the same footer rectangle resized lays the buttons out in, so the band and the
    // buttons line up.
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

    // In the 38-pixel footer, inset by 6 at the sides and 4 at the top and bottom, the buttons are
    // 30 pixels high. Measured from the footer's left edge, they cover x 6 to 36, 39 to 69, 75 to
    // 135 and 141 to 211.
    auto footer = bounds.removeFromBottom (footerHeight).reduced (6, 4);
    addButton.setBounds (footer.removeFromLeft (30));
    footer.removeFromLeft (3);
    removeButton.setBounds (footer.removeFromLeft (30));
    footer.removeFromLeft (6);
    resetButton.setBounds (footer.removeFromLeft (60));
    footer.removeFromLeft (6);
    reportButton.setBounds (footer.removeFromLeft (70));

    // The panels get whatever lies between the header and the footer, less gridMargin on every
    // side.
    layOutPanels (bounds.reduced (gridMargin));
}

void MainGridComponent::layOutPanels (juce::Rectangle<int> grid)
{
    // The panel shown alone has the grid to itself, as the only panel of a wall would; the
    // hidden ones keep their cells in the wall.
    if (shownAlone != nullptr)
    {
        // Treating the whole grid as one cell at column 0, row 0 gives the alone panel the same
        // cellMargin inset that the only panel of a wall would get.
        shownAlone->setBounds (panelBounds (grid, (float) grid.getWidth(), (float) grid.getHeight(), 0, 0));
        return;
    }

    const int n = getNumMeters();

    if (n == 0)
        return;

    // The margin passed covers both sides of a cell's inset, so GridShape compares the shape of
    // the panels themselves rather than that of the cells.
    const auto shape = GridShape::forPanels (n, grid.getWidth(), grid.getHeight(), 2.0 * cellMargin);
    const float cellWidth = (float) grid.getWidth() / (float) shape.columns;
    const float cellHeight = (float) grid.getHeight() / (float) shape.rows;

    for (int i = 0; i < n; ++i)
        meterViews[(size_t) i]->setBounds (panelBounds (grid, cellWidth, cellHeight, i % shape.columns, i / shape.columns));
}
