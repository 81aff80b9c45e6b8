/*
 * Keeps the chosen preset and paints its name in a small box with a downward triangle. A click,
 * Return or space opens an asynchronous menu of every preset. setPreset only updates the display,
 * tooltip and title. choose goes through setPreset and then calls onChosen, and only when the
 * preset changes.
 */
#include "ui/TargetChooser.h"

namespace
{
    constexpr float fontHeight = 11.0f;
    constexpr float cornerSize = 3.0f;
    constexpr float arrowWidth = 7.0f;
    constexpr float textInset = 5.0f;
    constexpr float arrowGap = 2.0f;

    juce::Font font()   { return juce::Font (fontHeight, juce::Font::bold); }
}

TargetChooser::TargetChooser()
{
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setPreset (LoudnessTarget::defaultPreset);
}

void TargetChooser::setPreset (LoudnessTarget::Preset newPreset)
{
    preset = newPreset;
    const auto& target = LoudnessTarget::of (preset);
    setTooltip ("Loudness target: " + target.describe());
    setTitle (target.name);   // for screen readers
    repaint();
}

void TargetChooser::choose (LoudnessTarget::Preset chosen)
{
    // Picking the current preset again neither repaints nor calls onChosen.
    if (chosen == preset)
        return;

    setPreset (chosen);

    if (onChosen != nullptr)
        onChosen (chosen);
}

void TargetChooser::showMenu()
{
    juce::PopupMenu menu;

    for (auto item : LoudnessTarget::allPresets)
        menu.addItem ((int) item + 1, LoudnessTarget::of (item).name, true, item == preset);

    // The menu calls back after showMenu has returned; the SafePointer becomes null if the chooser
    // is deleted meanwhile, and the callback then does nothing.
    juce::Component::SafePointer<TargetChooser> chooser (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth (getWidth()),
                        [chooser] (int result)
                        {
                            // A result of 0 means the menu was dismissed; any other result, less
                            // one, indexes allPresets.
                            if (chooser != nullptr && result > 0)
                                chooser->choose (LoudnessTarget::allPresets[(size_t) (result - 1)]);
                        });
}

void TargetChooser::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds().toFloat();
    g.setColour (findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (bounds, cornerSize);
    g.setColour (findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), cornerSize, 1.0f);

    auto arrowArea = bounds.reduced (textInset, 0.0f);
    // The arrow's box is the right-most 7 pixels inside the 5-pixel insets, or the whole inner
    // width when that is narrower.
    arrowArea = arrowArea.removeFromRight (std::min (arrowArea.getWidth(), arrowWidth));

    juce::Path arrow;
    // A downward triangle as wide as the arrow box and half as tall, centred vertically: its top
    // edge is a quarter of the arrow width above the centre.
    const float arrowTop = arrowArea.getCentreY() - arrowWidth / 4.0f;
    arrow.addTriangle (arrowArea.getX(), arrowTop, arrowArea.getRight(), arrowTop,
                       arrowArea.getCentreX(), arrowTop + arrowWidth / 2.0f);
    g.setColour (findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);

    g.setColour (findColour (juce::ComboBox::textColourId));
    g.setFont (font());
    g.drawText (LoudnessTarget::of (preset).name, textArea(), juce::Justification::centredLeft, true);
}

juce::Rectangle<float> TargetChooser::textArea() const
{
    auto inside = getLocalBounds().toFloat().reduced (textInset, 0.0f);
    // Text stops 9 pixels short of the right inset, the arrow plus its gap: a box 40 wide leaves
    // 30 inside the insets and 21 for text.
    return inside.withTrimmedRight (std::min (inside.getWidth(), arrowWidth + arrowGap));
}

bool TargetChooser::showsWholeName() const
{
    return font().getStringWidthFloat (LoudnessTarget::of (preset).name) <= textArea().getWidth();
}

void TargetChooser::mouseDown (const juce::MouseEvent&)
{
    showMenu();
}

bool TargetChooser::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::returnKey && key != juce::KeyPress::spaceKey)
        return false;

    showMenu();
    return true;
}
