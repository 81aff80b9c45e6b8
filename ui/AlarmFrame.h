#pragma once

#include "sources/AlarmKind.h"
#include "ui/MeterPalette.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

/** The frame around a panel while any of its source's alarms is raised: red for an urgent one
    (dead air, a source down), amber for a warning (true peak, loudness); none otherwise. */
namespace AlarmFrame
{
    inline const juce::Colour urgentColour  = MeterPalette::alertRed;
    inline const juce::Colour warningColour = MeterPalette::cautionAmber;
    constexpr float width = 3.0f;
    constexpr float cornerSize = 6.0f;

    /** The frame's colour for these alarms raised; nothing when none is. */
    std::optional<juce::Colour> colourFor (const AlarmSet& raised);

    /** Draws the frame just inside the panel's bounds, if there is one. */
    void draw (juce::Graphics& g, juce::Rectangle<float> panelBounds, const AlarmSet& raised);
}
