#pragma once

#include "sources/SourceManager.h"
#include "ui/MeterViewComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The window's content: a header, a grid of meter panels (one per source slot) and a footer
    with "+" (add a meter on the default input device), "−" (remove the last meter) and "RESET"
    (restart every measurement).

    The grid is the only place where panel events become source operations. After every change
    of a slot's source it points the panel at the slot's new engine within the same call, so no
    panel timer ever sees a freed engine. A 2 Hz timer copies each source's channel layout and
    sample rate into its panel.

    The footer buttons carry component IDs ("add", "remove", "reset").
*/
class MainGridComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::Timer
{
public:
    MainGridComponent();
    ~MainGridComponent() override;

    int getNumMeters() const noexcept   { return (int) meterViews.size(); }
    MeterViewComponent* getMeter (int index) const noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void timerCallback() override;

private:
    void rebuildMeters();
    void setupMeterCallbacks (MeterViewComponent& meter, int index);
    void sourceTypeChanged (int index, bool isStream);
    void deviceChanged (int index, const juce::String& deviceName);
    void streamUrlSubmitted (int index, const juce::String& url);
    void streamResolved (int index, bool started);
    void refreshDeviceLists();
    void resetAll();

    /** The panel showing slot index, when both exist. */
    MeterViewComponent* meterWithSlot (int index) const;

    // Declared first so that it is destroyed last: the panels go before any engine is freed.
    SourceManager sources;
    std::vector<std::unique_ptr<MeterViewComponent>> meterViews;
    juce::TextButton addButton { "+" };
    juce::TextButton removeButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) };
    juce::TextButton resetButton { "RESET" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainGridComponent)
};
