/*
 * Free drawing functions for a meter panel: level bars with caution and alert colouring, peak
 * holds, the peak and loudness scales, readout rows, health badges, and the history graph with its
 * scale, short-term curve, time labels and legend. Bars map -59 to +9 dB linearly through
 * meterFraction, so fills, ticks, holds and target bands agree to the pixel. The graph maps -48 to
 * 0 LUFS through graphFraction. Every readout row is placed around one anchor from readoutAnchor,
 * which fixes the caption, value, unit and mark positions.
 */
#include "ui/MeterPainter.h"

#include "ui/GraphCurve.h"
#include "ui/MeterPalette.h"
#include "ui/TargetColours.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The gold target band is more opaque on the bars than on the graph.
    constexpr float targetBandAlpha = 0.18f;
    constexpr float graphBandAlpha = 0.08f;
    constexpr float scaleLabelHeight = 10.0f;   // a scale's label box; labels closer than this are left out
    constexpr float scaleFontHeight = 9.0f;
    constexpr float badgePadding = 12.0f;   // round a health badge's text
    constexpr float timeLabelWidth = 30.0f;
    constexpr int timeLabelSteps[] = { 5, 10, 15 };   // seconds between the graph's time labels, the closest that fit
    constexpr float unitGap = 6.0f;   // between a readout's value and its unit: bright values need the room

    // shownTenths turns any value at or below this into silentReadout, which is drawn as -inf.
    constexpr double silenceShownBelow = LoudnessTarget::silenceShownBelow;
    constexpr double largestReadout = 1.0e6;   // keeps a runaway value's tenths within an int

    // Marks are in dB; each scale skips any label that would crowd the previous one.
    constexpr int peakScaleMarks[] = { 0, -6, -14, -18, -27, -36, -54 };
    constexpr int loudnessScaleMarks[] = { 0, -3, -6, -9, -14, -18, -27, -36, -45, -54 };

    /** Fraction of a bar's height, from the bottom, for a level in dB (-59 .. +9). */
    float meterFraction (double level)
    {
        // Example: -18 dB gives (-18 + 59) / 68 = 41 / 68, about 0.60 of the bar. The clamps hold
        // anything outside the range at the bar's ends.
        if (level <= -59.0) return 0.0f;
        if (level >= 9.0)   return 1.0f;
        return (float) ((level + 59.0) / 68.0);
    }

    /** Fraction of the graph's height, from the bottom, for a loudness (-48 .. 0 LUFS). */
    float graphFraction (double level)
    {
        // Example: -23 LUFS gives 25 / 48, about 0.52 of the height; anything below -48 sits on
        // the bottom and anything above 0 on the top.
        return (float) juce::jlimit (0.0, 1.0, (level + 48.0) / 48.0);
    }

    const juce::Colour scaleTickColour = MeterPalette::labelGrey.withAlpha (0.3f);
    const juce::Colour scaleTextColour = MeterPalette::labelGrey.withAlpha (0.4f);

    juce::Colour colourOf (LoudnessTarget::Meaning meaning)   { return TargetColours::colourOf (meaning); }

    void fillBarPart (juce::Graphics& g, juce::Rectangle<float> bar, float top, float bottom, juce::Colour colour)
    {
        // An empty or inverted span is skipped, for instance the over-limit part when the fill
        // stops below the alert row.
        if (bottom - top <= 0.0f)
            return;

        g.setColour (colour);
        g.fillRoundedRectangle (bar.getX(), top, bar.getWidth(), bottom - top, 2.0f);
    }

    juce::Rectangle<float> truncatedBox (float x, float y, float w, float h)
    {
        // Each value is cut toward zero to a whole pixel, so 12.7 becomes 12 and -3.5 becomes -3.
        return { (float) (int) x, (float) (int) y, (float) (int) w, (float) (int) h };
    }

    /** Where a readout row's value ends and its unit begins. */
    constexpr float captionNarrowestScale = 0.8f;   // a longer caption ("I 24h") is drawn this much narrower at most

    float readoutAnchor (juce::Rectangle<float> row)
    {
        // The first 28 pixels, or the whole row when it is narrower, hold the caption. The anchor
        // is 8 pixels left of the middle of the rest: a row 200 wide starting at x 0 gives 28 +
        // 172 / 2 - 8 = 106.
        const auto value = row.withTrimmedLeft (std::min (row.getWidth(), 28.0f));
        return value.getX() + value.getWidth() / 2.0f - 8.0f;
    }
}

namespace MeterPainter
{
    juce::Font plainFont (float height) { return juce::Font (height, juce::Font::plain); }
    juce::Font boldFont (float height)  { return juce::Font (height, juce::Font::bold); }

    float barRow (juce::Rectangle<float> bar, double level)
    {
        // Example: on a bar 100 pixels high whose top is at y 0, -18 dB lands near 100 - 60.3 =
        // 39.7.
        return bar.getBottom() - meterFraction (level) * bar.getHeight();
    }

    float barColumn (juce::Rectangle<float> bar, double level)
    {
        // The horizontal counterpart of barRow: the level grows from the bar's left edge.
        return bar.getX() + meterFraction (level) * bar.getWidth();
    }

    float barFillTop (juce::Rectangle<float> bar, double level)
    {
        // Rounded so that the top of the fill lands on a whole pixel.
        return std::round (barRow (bar, level));
    }

    bool fillPassesCaution (double level, double cautionLevel)
    {
        // The test is strict: a level exactly at the caution level keeps the plain gradient fill.
        return level > cautionLevel;
    }

    void drawLevelFill (juce::Graphics& g, juce::Rectangle<float> bar, double level, float cornerSize,
                        double cautionLevel, double alertLevel)
    {
        using Meaning = LoudnessTarget::Meaning;
        const float bottom = bar.getBottom();
        const float top = barFillTop (bar, level);

        // A fill under half a pixel high is not drawn.
        if (bottom - top <= 0.5f)
            return;

        // Below caution the fill is one gradient using cornerSize. Above caution it is three flat
        // parts that always use fillBarPart's fixed corner radius of 2.
        if (! fillPassesCaution (level, cautionLevel))
        {
            g.setGradientFill (juce::ColourGradient (colourOf (Meaning::within), bar.getX(), top,
                                                     MeterPalette::darkGreen, bar.getX(), bottom, false));
            g.fillRoundedRectangle (bar.getX(), top, bar.getWidth(), bottom - top, cornerSize);
            return;
        }

        // The zones stack up from the bottom. Within fills up to the caution row; nearLimit fills
        // from there to the fill's top or the alert row, whichever is lower on screen; overLimit
        // appears only when the fill reaches above the alert row.
        const float cautionRow = barRow (bar, cautionLevel);
        const float alertRow = barRow (bar, alertLevel);
        fillBarPart (g, bar, cautionRow, bottom, colourOf (Meaning::within));
        fillBarPart (g, bar, std::max (top, alertRow), cautionRow, colourOf (Meaning::nearLimit));
        fillBarPart (g, bar, top, alertRow, colourOf (Meaning::overLimit));
    }

    void drawBarLine (juce::Graphics& g, juce::Rectangle<float> bar, double level, juce::Colour colour)
    {
        g.setColour (colour);
        // The row is cut to a whole pixel so the line is exactly one pixel thick.
        g.fillRect (bar.getX(), (float) (int) barRow (bar, level), bar.getWidth(), 1.0f);
    }

    int peakHoldRow (juce::Rectangle<float> bar, double level)
    {
        // A level at or below -59 dB would sit on the bar's floor, so it gives noHoldLine and no
        // hold line is drawn.
        return meterFraction (level) > 0.0f ? (int) barRow (bar, level) : noHoldLine;
    }

    void drawPeakHold (juce::Graphics& g, juce::Rectangle<float> bar, double level, juce::Colour colour)
    {
        const int row = peakHoldRow (bar, level);

        if (row == noHoldLine)
            return;

        g.setColour (colour);
        g.fillRect (bar.getX(), (float) row, bar.getWidth(), 1.0f);
    }

    void drawCaption (juce::Graphics& g, juce::Rectangle<float> strip, const juce::String& text, float height)
    {
        g.setColour (MeterPalette::labelGrey);
        g.setFont (boldFont (height));
        g.drawText (text, strip, juce::Justification::centredTop, true);
    }

    void drawPeakScale (juce::Graphics& g, juce::Rectangle<float> gap, bool withLabels)
    {
        g.setFont (plainFont (scaleFontHeight));
        // Starting one label height above the top lets the first mark on the bar always get its
        // label.
        float lastLabel = -scaleLabelHeight;

        for (int mark : peakScaleMarks)
        {
            // The marks run from 0 downward, so y grows through the loop and y - lastLabel is the
            // gap to the previous label.
            const float y = gap.getBottom() - meterFraction (mark) * gap.getHeight();
            g.setColour (scaleTickColour);
            g.drawLine (gap.getX() - 3.0f, y, gap.getX(), y, 1.0f);
            g.drawLine (gap.getRight(), y, gap.getRight() + 3.0f, y, 1.0f);

            // Ticks are always drawn. A label is skipped when it falls within one label height of
            // the previous one, or when it would hang below the gap's bottom.
            if (! withLabels || y - lastLabel < scaleLabelHeight || y + scaleLabelHeight / 2.0f > gap.getBottom())
                continue;

            lastLabel = y;
            g.setColour (scaleTextColour);
            g.drawText (juce::String (mark), truncatedBox (gap.getX(), y - 5.0f, gap.getWidth(), scaleLabelHeight),
                        juce::Justification::centred, true);
        }
    }

    void drawLoudnessScale (juce::Graphics& g, juce::Rectangle<float> bar, const LoudnessTarget& target, bool withLabels)
    {
        // The band covers target ± tolerance. For -23 ± 1 on a 100-pixel bar, it runs from about
        // row 45.6 to row 48.5, a band roughly 3 pixels high.
        const float bandTop = barRow (bar, target.loudness + target.tolerance);
        g.setColour (MeterPalette::referenceGold.withAlpha (targetBandAlpha));
        g.fillRect (bar.getX(), bandTop, bar.getWidth(), barRow (bar, target.loudness - target.tolerance) - bandTop);
        drawBarLine (g, bar, target.loudness, MeterPalette::referenceGold.withAlpha (0.6f));

        g.setFont (plainFont (scaleFontHeight));
        float lastLabel = -scaleLabelHeight;

        for (int mark : loudnessScaleMarks)
        {
            // Each mark gets a 4-pixel tick on the bar's left edge and a label right-aligned just
            // inside the bar's right edge.
            const float y = barRow (bar, mark);
            g.setColour (scaleTickColour);
            g.drawLine (bar.getX(), y, bar.getX() + 4.0f, y, 1.0f);

            if (! withLabels || y - lastLabel < scaleLabelHeight || y + scaleLabelHeight / 2.0f > bar.getBottom())
                continue;

            lastLabel = y;
            g.setColour (scaleTextColour);
            g.drawText (juce::String (mark), truncatedBox (bar.getRight() - 18.0f, y - 5.0f, 16.0f, scaleLabelHeight),
                        juce::Justification::centredRight, true);
        }
    }

    void drawReadoutCaptions (juce::Graphics& g, juce::Rectangle<float> row, const ReadoutRow& text,
                              const juce::String& caption)
    {
        // The caption is right-aligned in the first 28 pixels and squeezed to 80 percent of its
        // width at most. The unit starts unitGap to the right of the anchor.
        const float anchor = readoutAnchor (row);
        g.setColour (MeterPalette::labelGrey);
        g.setFont (boldFont (11.0f));
        g.drawFittedText (caption, row.withWidth (std::min (row.getWidth(), 28.0f)).getSmallestIntegerContainer(),
                          juce::Justification::centredRight, 1, captionNarrowestScale);
        g.setFont (plainFont (10.0f));
        g.drawText (text.unit, juce::Rectangle<float> (anchor + unitGap, row.getY(), 40.0f, row.getHeight()),
                    juce::Justification::centredLeft, false);
    }

    float readoutMarkX (juce::Rectangle<float> row, const ReadoutRow& text)
    {
        // The mark follows the unit: anchor plus unitGap plus the unit's width plus 4. The unit is
        // measured in the same plain 10 font drawReadoutCaptions draws it in, so the two fonts
        // must stay the same.
        return readoutAnchor (row) + unitGap + plainFont (10.0f).getStringWidthFloat (text.unit) + 4.0f;
    }

    int shownTenths (double value)
    {
        // The value is clamped before scaling so the int conversion cannot overflow; -23.04 gives
        // -230.
        if (value <= silenceShownBelow)
            return silentReadout;

        return (int) std::lround (std::min (value, largestReadout) * 10.0);
    }

    void drawReadoutValue (juce::Graphics& g, juce::Rectangle<float> row, float markX,
                           double value, LoudnessTarget::Meaning meaning)
    {
        const auto tenths = shownTenths (value);
        // The text is built from the rounded tenths, so it shows exactly the value shownTenths
        // reports.
        const auto shown = tenths == silentReadout ? juce::String ("-inf") : juce::String (tenths / 10.0, 1);
        const float anchor = readoutAnchor (row);
        g.setColour (colourOf (meaning));
        g.setFont (boldFont (16.0f));
        // The value is right-aligned in the 80 pixels that end at the anchor, so its last digit
        // always meets the anchor.
        g.drawText (shown, juce::Rectangle<float> (anchor - 80.0f, row.getY(), 80.0f, row.getHeight()),
                    juce::Justification::centredRight, false);

        g.setFont (boldFont (10.0f));
        g.drawText (TargetColours::markOf (meaning),
                    juce::Rectangle<float> (markX, row.getY(), std::max (0.0f, row.getRight() - markX), row.getHeight()),
                    juce::Justification::centredLeft, true);
    }

    void drawHealthBadge (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text,
                          juce::Colour colour, float fontHeight)
    {
        // Nothing is drawn for empty text, or for an area narrower or shorter than the font
        // height.
        if (text.isEmpty() || area.getHeight() < fontHeight || area.getWidth() < fontHeight)
            return;

        const auto font = boldFont (fontHeight);
        // The badge is the text's width plus padding, capped at the area's width, and it sits at
        // the area's right edge.
        const float width = std::min (area.getWidth(), font.getStringWidthFloat (text) + badgePadding);
        const auto badge = area.removeFromRight (width);

        g.setColour (colour);
        g.fillRoundedRectangle (badge, 3.0f);
        g.setColour (MeterPalette::healthText);
        g.setFont (font);
        // The text is inset by 3 pixels (a quarter of the padding) on each side.
        g.drawText (text, badge.reduced (badgePadding / 4.0f, 0.0f), juce::Justification::centred, true);
    }

    float graphRow (juce::Rectangle<float> plot, double level)
    {
        return plot.getBottom() - graphFraction (level) * plot.getHeight();
    }

    void drawGraphScale (juce::Graphics& g, juce::Rectangle<float> plot, float stripX, float stripWidth,
                         const LoudnessTarget& target)
    {
        g.setFont (plainFont (scaleFontHeight));
        const float targetRow = graphRow (plot, target.loudness);
        auto label = [&] (const juce::String& text, float row)
        {
            // The row is cut to a whole pixel before centring the label on it, matching the grid
            // lines drawn at whole rows.
            g.drawText (text, juce::Rectangle<float> (stripX, (float) (int) row - 5.0f, stripWidth, scaleLabelHeight),
                        juce::Justification::centred, true);
        };

        // The target's label first; a grid label only where it leaves room to those drawn.
        juce::Array<float> labelled { targetRow };

        // Every grid line is drawn, but a line gets its label only when it lies at least one label
        // height from the target's row and from every label already placed.
        for (int level : { -3, -6, -9, -18, -27, -36, -45 })
        {
            const int row = (int) graphRow (plot, level);
            g.setColour (MeterPalette::graphGrid);
            g.fillRect (plot.getX(), (float) row, plot.getWidth(), 1.0f);
            g.setColour (MeterPalette::labelGrey.withAlpha (0.6f));

            const bool hasRoom = std::all_of (labelled.begin(), labelled.end(),
                                              [row] (float other) { return std::abs ((float) row - other) >= scaleLabelHeight; });

            if (hasRoom)
            {
                labelled.add ((float) row);
                label (juce::String (level), (float) row);
            }
        }

        // The band is drawn after the grid lines. For a target of -23 ± 1 on a 96-pixel plot it
        // spans 48 to 52 pixels above the bottom.
        const float bandTop = graphRow (plot, target.loudness + target.tolerance);
        g.setColour (MeterPalette::referenceGold.withAlpha (graphBandAlpha));
        g.fillRect (plot.getX(), bandTop, plot.getWidth(), graphRow (plot, target.loudness - target.tolerance) - bandTop);

        const float dashes[] = { 4.0f, 3.0f };
        g.setColour (MeterPalette::referenceGold.withAlpha (0.3f));
        g.drawDashedLine ({ plot.getX(), targetRow, plot.getRight(), targetRow }, dashes, 2, 1.0f);
        g.setColour (MeterPalette::referenceGold.withAlpha (0.8f));
        // The target's label is drawn last, in brighter gold, rounded to a whole LUFS: -14.2 shows
        // as -14.
        label (juce::String (juce::roundToInt (target.loudness)), targetRow);
    }

    void drawShortTerm (juce::Graphics& g, juce::Rectangle<float> plot, juce::Rectangle<int> bounds,
                        const GraphCurve& curve, double alertLevel)
    {
        // The curve is drawn twice, each pass clipped to one side of the alert row. Below the row
        // it uses the normal colours, above it the alert colours, so only the part louder than
        // alertLevel turns to alert.
        const int alertRow = juce::roundToInt (graphRow (plot, alertLevel));
        juce::Path outline;
        // The line is stroked into a path once, and both passes fill that same outline.
        juce::PathStrokeType (1.5f).createStrokedPath (outline, curve.line);

        const struct { juce::Rectangle<int> rows; juce::Colour area, line; } parts[] =
            { { bounds.withTop (alertRow),    MeterPalette::shortTermArea,      MeterPalette::shortTermLine },
              { bounds.withBottom (alertRow), MeterPalette::shortTermAlertArea, MeterPalette::shortTermAlert } };

        for (const auto& part : parts)
        {
            // The saved state restores the clip after each pass, so the second pass is not limited
            // by the first one's clip.
            const juce::Graphics::ScopedSaveState saved (g);

            // A pass whose clip comes out empty is skipped, for instance when the alert row lies
            // outside bounds.
            if (! g.reduceClipRegion (part.rows))
                continue;

            g.setColour (part.area);
            g.fillPath (curve.area);
            g.setColour (part.line);
            g.fillPath (outline);
        }
    }

    void drawTimeLabels (juce::Graphics& g, juce::Rectangle<float> plot, juce::Rectangle<float> timeStrip)
    {
        g.setColour (MeterPalette::labelGrey.withAlpha (0.5f));
        g.setFont (plainFont (scaleFontHeight));

        auto drawTimeLabel = [&] (const juce::String& text, float centreX)
        {
            g.drawText (text, juce::Rectangle<float> (centreX - timeLabelWidth / 2.0f, timeStrip.getY(), timeLabelWidth, timeStrip.getHeight()),
                        juce::Justification::centred, true);
        };

        // Labels every 5 s where they fit side by side, else every 10 or 15 s.
        constexpr int shownSeconds = 30;
        int step = 0;

        for (int candidate : timeLabelSteps)
        {
            // A step fits when its spacing is at least the label width plus 2 pixels: on a
            // 300-pixel plot, 5-second steps are 50 pixels apart, which fits 32.
            if ((float) candidate / (float) shownSeconds * plot.getWidth() >= timeLabelWidth + 2.0f)
            {
                step = candidate;
                break;
            }
        }

        // On a plot narrower than 64 pixels even 15-second steps do not fit, so no time labels are
        // drawn.
        if (step == 0)
            return;

        // Labels count back from the right edge and stop before 30 s, so with a 15-second step
        // only -15s is drawn before 0s.
        for (int seconds = step; seconds < shownSeconds; seconds += step)
            drawTimeLabel ("-" + juce::String (seconds) + "s", plot.getRight() - (float) seconds / (float) shownSeconds * plot.getWidth());

        drawTimeLabel ("0s", plot.getRight());
    }

    void drawLegend (juce::Graphics& g, juce::Rectangle<float> plot, float graphTop)
    {
        g.setFont (boldFont (9.0f));
        // The three letters sit 14 pixels apart from the plot's left edge, just below graphTop,
        // each in its curve's colour.
        const struct { const char* text; float offset; juce::Colour colour; } legend[] =
            { { "M", 4.0f,  MeterPalette::momentaryLine },
              { "S", 18.0f, MeterPalette::shortTermLine },
              { "I", 32.0f, MeterPalette::integratedLine } };

        for (const auto& entry : legend)
        {
            g.setColour (entry.colour);
            g.drawText (entry.text, truncatedBox (plot.getX() + entry.offset, graphTop + 2.0f, 12.0f, 10.0f),
                        juce::Justification::centredLeft, true);
        }
    }
}
