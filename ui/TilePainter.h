#pragma once

#include "metering/LoudnessTarget.h"

#include <juce_graphics/juce_graphics.h>

/** How a compact tile draws its parts (see PanelLayout): its face, which takes the alarm
    colour while its source fails or is silent, its number and name, the large reading with its
    caption and mark, the other loudness beside it, and the lying bar with the target's marker.
    Each function draws from values and rectangles only. */
namespace TilePainter
{
    inline constexpr float numberFontHeight = 13.0f;
    inline constexpr float nameFontHeight = 11.0f;
    inline constexpr float badgeFontHeight = 10.0f;
    inline constexpr float sideFontHeight = 11.0f;

    /** What lies round the tile, its rim and its face: the panel's, or the alarm colour. */
    void drawFace (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour surround, bool alarmed);

    /** "12" in bold, and the name cut in the middle (MiddleElision) to fit its place. */
    void drawNumberAndName (juce::Graphics& g, juce::Rectangle<float> numberArea, juce::Rectangle<float> nameArea,
                            int number, const juce::String& name);

    /** A reading as the readouts show it ("-23.4", "-inf"), at textHeight, in its meaning's colour. */
    void drawLargeReading (juce::Graphics& g, juce::Rectangle<float> area, float textHeight,
                           double value, LoudnessTarget::Meaning meaning);

    /** A small grey text beside the large reading: its caption ("S LUFS"). */
    void drawCaption (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text);

    /** The word for the large reading's meaning ("LOW", "HIGH"), in its colour. */
    void drawMark (juce::Graphics& g, juce::Rectangle<float> area, LoudnessTarget::Meaning meaning);

    /** The other loudness beside the large one: "I -23.1", in its meaning's colour. */
    void drawOther (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption,
                    double value, LoudnessTarget::Meaning meaning);

    /** Where the bar's fill ends on the right, in whole pixels. */
    int barFillEnd (juce::Rectangle<float> bar, double level);

    /** The bar's well and its fill up to the level, in the reading's meaning's colour. */
    void drawBar (juce::Graphics& g, juce::Rectangle<float> bar, double level, LoudnessTarget::Meaning meaning);

    /** The target's band and line across the bar. */
    void drawBarTarget (juce::Graphics& g, juce::Rectangle<float> bar, const LoudnessTarget& target);
}
