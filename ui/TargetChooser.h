#pragma once

#include "metering/LoudnessTarget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A panel's loudness target, shown by name ("EBU R128 -23") in a small box; a click (or
    Return or the space bar) opens a menu of the presets.

    Narrower than a ComboBox of the same text: its font is the panel's small bold one. It is
    coloured through the ComboBox colour IDs (background, outline, text and arrow), so that it
    is styled like the panel's other boxes.
*/
class TargetChooser : public juce::Component,
                      public juce::SettableTooltipClient
{
public:
    TargetChooser();

    /** Called when the user picks a preset other than the current one. */
    std::function<void (LoudnessTarget::Preset)> onChosen;

    /** Shows this preset; calls nothing. */
    void setPreset (LoudnessTarget::Preset);
    LoudnessTarget::Preset getPreset() const noexcept   { return preset; }

    /** What picking a preset in the menu does: shows it and, if it is another one, tells onChosen. */
    void choose (LoudnessTarget::Preset);

    void showMenu();

    /** True when the preset's whole name fits in the box, without being cut. */
    bool showsWholeName() const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    juce::Rectangle<float> textArea() const;

    LoudnessTarget::Preset preset = LoudnessTarget::defaultPreset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TargetChooser)
};
