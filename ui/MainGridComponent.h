#pragma once

#include "sources/SourceManager.h"
#include "ui/MeterViewComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The window's content: a header, a grid of meter panels (one per source slot) and a footer
    with "+" (add a meter on the default input device), "−" (remove the last meter) and "RESET"
    (restart every measurement). Each panel's "×" closes that panel; the last panel stays.

    Panels live as long as their sources: adding, removing or closing a panel leaves every
    other panel as it is (history, readings, typed text, streams), except that the panels after
    a closed one move up and are renumbered.

    The grid is the only place where panel events become source operations. After every change
    of a slot's source it points the panel at the slot's new engine within the same call, so no
    panel timer ever sees a freed engine. A 2 Hz timer copies each source's channel layout and
    sample rate into its panel.

    Each panel has a loudness target of its own. A new panel takes the target last chosen in
    any panel (EBU R 128 until one is chosen), unless its description brings one.

    Keys: Ctrl+N adds a panel, Ctrl+R resets all (F11, full screen, is the window's).

    The footer buttons carry component IDs ("add", "remove", "reset").
*/
class MainGridComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::Timer
{
public:
    /** One panel on the default input device. */
    MainGridComponent();

    /** One panel per source, in order; one on the default input device when none opens. */
    explicit MainGridComponent (const std::vector<SourceDescription>& initialSources);

    ~MainGridComponent() override;

    int getNumMeters() const noexcept   { return (int) meterViews.size(); }
    MeterViewComponent* getMeter (int index) const noexcept;

    /** Appends one panel per source, in order, while there are fewer than
        SourceDescription::maxCount; returns how many were added. */
    int addPanels (const std::vector<SourceDescription>& newSources);

    /** Removes the panel and its source; later panels move up. Does nothing for an invalid
        index or when it is the only panel. */
    void removePanel (int index);

    /** Restarts every measurement and clears every panel's history and held values. */
    void resetAll();

    /** The panels' sources and targets, in panel order. */
    std::vector<SourceDescription> describePanels() const;

    /** Called after panels were added or removed, or a panel's source was changed by the user. */
    std::function<void()> onPanelsChanged;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;

private:
    void setUpFooterButtons();
    void addDefaultPanel();
    void addPanel (const SourceDescription& source, std::optional<juce::StringArray>& deviceNames);
    void setupMeterCallbacks (MeterViewComponent& meter);
    void closeClicked (int index);
    void targetChosen (LoudnessTarget::Preset preset);
    void renumberPanels();
    void sourceTypeChanged (int index, bool isStream);
    void deviceChanged (int index, const juce::String& deviceName);
    void streamUrlSubmitted (int index, const juce::String& url);
    void refreshDeviceLists();
    void retitle (int index);
    juce::String titleFor (int index) const;
    void notifyPanelsChanged();

    /** The panel showing slot index, when both exist. */
    MeterViewComponent* meterWithSlot (int index) const;

    // Declared first so that it is destroyed last: the panels go before any engine is freed.
    SourceManager sources;
    std::vector<std::unique_ptr<MeterViewComponent>> meterViews;
    juce::TextButton addButton { "+" };
    juce::TextButton removeButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) };
    juce::TextButton resetButton { "RESET" };
    juce::TooltipWindow tooltipWindow { this };
    LoudnessTarget::Preset newPanelTarget = LoudnessTarget::defaultPreset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainGridComponent)
};
