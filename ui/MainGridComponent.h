#pragma once

#include "sources/Monitor.h"
#include "ui/MeterViewComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The window's content: a header, a grid of meter panels (one per source of the Monitor, in
    its order) and a footer with "+" (add a meter on the default input device), "−" (remove the
    last meter) and "RESET" (restart every measurement). Each panel's "×" closes that panel; the
    last panel stays.

    The grid follows the monitor: each panel holds its source, and a source added, replaced or
    removed there (by the user here, by the command line or a hand-over elsewhere) gains, moves
    or loses its panel within the same call, so no panel ever sees a freed source. Adding,
    removing or closing a panel leaves every other panel as it is (history, readings, typed
    text, streams), except that the panels after a closed one move up and are renumbered.

    Each panel has a loudness target of its own. A new panel takes the target last chosen in
    any panel (EBU R 128 until one is chosen), unless its source brings one.

    The wall's columns and rows are those whose cells come closest to 16:10 (GridShape). One
    panel can be shown alone, over the whole grid: a double-click on it, or Enter while it has
    the keyboard focus, shows it alone and again returns to the wall, as does Esc. The other
    panels are only hidden: their sources go on measuring and the panels go on ticking. Adding
    or removing a panel returns to the wall first.

    Keys: Ctrl+N adds a panel, Ctrl+R resets all, Ctrl+M starts or stops a programme of the
    focused panel (the one last clicked, or the only one), Ctrl+E asks for a report like the
    "Report..." button, Enter shows the focused panel alone or returns, Esc returns to the
    wall (F11, full screen, is the window's).

    The footer buttons carry component IDs ("add", "remove", "reset", "report").
*/
class MainGridComponent : public juce::Component,
                          public juce::Button::Listener,
                          private Monitor::Listener
{
public:
    /** One panel per source of the monitor; adds one on the default input device when it has
        none. The monitor must outlive the grid. */
    explicit MainGridComponent (Monitor& monitorToShow);

    ~MainGridComponent() override;

    int getNumMeters() const noexcept   { return (int) meterViews.size(); }
    MeterViewComponent* getMeter (int index) const noexcept;

    /** Adds one source (and so one panel) per description, in order, while there are fewer
        than SourceDescription::maxCount; returns how many were added. */
    int addPanels (const std::vector<SourceDescription>& newSources);

    /** Removes the panel and its source; later panels move up. Does nothing for an invalid
        index or when it is the only panel. */
    void removePanel (int index);

    /** Restarts every measurement and clears every panel's history and held values. */
    void resetAll();

    /** The panels' sources and targets, in panel order. */
    std::vector<SourceDescription> describePanels() const   { return monitor.describe(); }

    /** Starts a programme of the panel's source, or stops the one it runs. */
    void toggleProgramme (int index);

    /** The panel that has the keyboard focus or holds what has it; the only panel when none
        has; nullptr otherwise. */
    MeterViewComponent* focusedMeter() const;

    /** Shows the panel alone over the whole grid, the others hidden (still measuring), and
        gives it the keyboard focus. Does nothing for an invalid index. */
    void showAlone (int index);

    /** Shows every panel again, in the wall. */
    void showWall();

    /** The index of the panel shown alone; -1 when the wall is shown. */
    int getPanelShownAlone() const noexcept;

    /** Called when the user asks for a report ("Report...", Ctrl+E): the window makes it. */
    std::function<void()> onReportRequested;

    /** Called after panels were added or removed, or a panel's source or target was changed. */
    std::function<void()> onPanelsChanged;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void buttonClicked (juce::Button*) override;

private:
    void setUpFooterButtons();
    void addDefaultPanel();
    void requestReport();
    void setupMeterCallbacks (MeterViewComponent& meter);
    void closeClicked (int index);
    void renumberPanels();
    void sourceTypeChanged (int index, bool isStream);
    void deviceChanged (int index, const juce::String& deviceName);
    void streamUrlSubmitted (int index, const juce::String& url);
    void replaceSource (int index, const SourceDescription& description);
    const juce::StringArray& listDevices (bool afresh);
    void showDevices (MeterViewComponent& meter);
    MeterViewComponent* meterShowing (const Source& source) const;
    void toggleShownAlone (int index);
    void layOutPanels (juce::Rectangle<int> grid);

    void sourceAdded (Source&) override;
    void sourceReplacing (Source& old, Source& replacement) override;
    void sourceRemoving (Source&) override;
    void sourcesChanged() override;

    Monitor& monitor;
    std::vector<std::unique_ptr<MeterViewComponent>> meterViews;
    juce::TextButton addButton { "+" };
    juce::TextButton removeButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) };
    juce::TextButton resetButton { "RESET" };
    juce::TextButton reportButton { "Report..." };
    juce::TooltipWindow tooltipWindow { this };
    LoudnessTarget::Preset newPanelTarget = LoudnessTarget::defaultPreset;
    MeterViewComponent* shownAlone = nullptr;   // one of meterViews, or none: the wall
    std::optional<juce::StringArray> deviceNames;   // listed once, when a device panel first needs them

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainGridComponent)
};
