/*
 * Draws the parts of a compact tile, each function taking a Graphics, rectangles and values and
 * keeping no state between calls. Readings, bar fills and marks take their colour from
 * TargetColours by meaning, so the same meaning gives the same colour in each. Readings go through
 * MeterPainter::shownTenths and bar positions through MeterPainter::barColumn.
 */
#include "ui/TilePainter.h"

#include "ui/MeterPainter.h"
#include "ui/MeterPalette.h"
#include "ui/MiddleElision.h"
#include "ui/TargetColours.h"

#include <cmath>

namespace
{
    constexpr float rimCorner = 6.0f;
    constexpr float faceCorner = 4.0f;
    constexpr float rimWidth = 4.0f;
    constexpr float barCorner = 2.0f;
    constexpr float markFontHeight = 10.0f;
    constexpr float bandAlpha = 0.3f;
    constexpr float lineAlpha = 0.9f;

    // The silent readout becomes "-inf"; any other count of tenths is shown to one decimal, so
    // -234 tenths shows as "-23.4".
    juce::String shown (double value)
    {
        const auto tenths = MeterPainter::shownTenths (value);
        return tenths == MeterPainter::silentReadout ? juce::String ("-inf") : juce::String (tenths / 10.0, 1);
    }
}

namespace TilePainter
{
    void drawFace (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour surround, bool alarmed)
    {
        // The surround fills the whole rectangle first, so the corners outside the rounded rim
        // keep its colour. While alarmed, the rim and face both take the alarm background, which
        // makes the tile one flat alarm colour.
        g.setColour (surround);
        g.fillRect (bounds);
        g.setColour (alarmed ? MeterPalette::alarmBackground : MeterPalette::panelBackground);
        g.fillRoundedRectangle (bounds, rimCorner);
        g.setColour (alarmed ? MeterPalette::alarmBackground : MeterPalette::panelFace);
        g.fillRoundedRectangle (bounds.reduced (rimWidth), faceCorner);
    }

    void drawNumberAndName (juce::Graphics& g, juce::Rectangle<float> numberArea, juce::Rectangle<float> nameArea,
                            int number, const juce::String& name)
    {
        g.setColour (MeterPalette::titleText);
        g.setFont (MeterPainter::boldFont (numberFontHeight));
        g.drawText (juce::String (number), numberArea, juce::Justification::centredLeft, true);

        const auto font = MeterPainter::plainFont (nameFontHeight);
        g.setColour (MeterPalette::controlText);
        g.setFont (font);
        // The name is already cut in the middle to the area's width, so drawText is told not to
        // add its own ellipsis.
        g.drawText (MiddleElision::fit (name, font, nameArea.getWidth()), nameArea, juce::Justification::centredLeft, false);
    }

    void drawLargeReading (juce::Graphics& g, juce::Rectangle<float> area, float textHeight,
                           double value, LoudnessTarget::Meaning meaning)
    {
        g.setColour (TargetColours::colourOf (meaning));
        g.setFont (MeterPainter::boldFont (textHeight));
        g.drawText (shown (value), area, juce::Justification::centredRight, false);
    }

    void drawCaption (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text)
    {
        g.setColour (MeterPalette::labelGrey);
        g.setFont (MeterPainter::boldFont (sideFontHeight));
        g.drawText (text, area, juce::Justification::centredLeft, true);
    }

    void drawMark (juce::Graphics& g, juce::Rectangle<float> area, LoudnessTarget::Meaning meaning)
    {
        g.setColour (TargetColours::colourOf (meaning));
        g.setFont (MeterPainter::boldFont (markFontHeight));
        g.drawText (TargetColours::markOf (meaning), area, juce::Justification::centredLeft, true);
    }

    void drawOther (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption,
                    double value, LoudnessTarget::Meaning meaning)
    {
        g.setColour (TargetColours::colourOf (meaning));
        g.setFont (MeterPainter::boldFont (sideFontHeight));
        g.drawText (caption + " " + shown (value), area, juce::Justification::centredLeft, true);
    }

    int barFillEnd (juce::Rectangle<float> bar, double level)
    {
        // Rounded to the nearest whole pixel, so the fill's right edge lands on a pixel boundary.
        return (int) std::round (MeterPainter::barColumn (bar, level));
    }

    void drawBar (juce::Graphics& g, juce::Rectangle<float> bar, double level, LoudnessTarget::Meaning meaning)
    {
        g.setColour (MeterPalette::meterWell);
        g.fillRoundedRectangle (bar, barCorner);

        const auto end = (float) barFillEnd (bar, level);

        // A fill less than one pixel wide is not drawn, which leaves only the empty well.
        if (end - bar.getX() < 1.0f)
            return;

        g.setColour (TargetColours::colourOf (meaning));
        g.fillRoundedRectangle (bar.withRight (end), barCorner);
    }

    void drawBarTarget (juce::Graphics& g, juce::Rectangle<float> bar, const LoudnessTarget& target)
    {
        // The band spans the tolerance on each side of the target: for a target of -23 with a
        // tolerance of 1, it runs from the column of -24 to that of -22.
        const float bandLeft = MeterPainter::barColumn (bar, target.loudness - target.tolerance);
        const float bandRight = MeterPainter::barColumn (bar, target.loudness + target.tolerance);
        g.setColour (MeterPalette::referenceGold.withAlpha (bandAlpha));
        g.fillRect (bandLeft, bar.getY(), bandRight - bandLeft, bar.getHeight());
        g.setColour (MeterPalette::referenceGold.withAlpha (lineAlpha));
        // The target line is one pixel wide, truncated to a whole column, and reaches one pixel
        // beyond the bar at the top and at the bottom.
        g.fillRect ((float) (int) MeterPainter::barColumn (bar, target.loudness), bar.getY() - 1.0f, 1.0f, bar.getHeight() + 2.0f);
    }
}
