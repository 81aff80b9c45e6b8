#pragma once

#include "metering/LoudnessTarget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>

class GraphCurve;

/** How a meter panel draws its parts: the bars and their scales, the readouts, and the history
    graph's scale, curves and labels. Each function draws from values and rectangles only; the
    panel decides where, when, and into which of its layers. */
namespace MeterPainter
{
    /** A readout row's texts and the reading its value is judged as. */
    struct ReadoutRow { const char* caption; const char* unit; LoudnessTarget::Reading reading; };

    inline constexpr ReadoutRow readoutRows[] = { { "M",    "LUFS", LoudnessTarget::Reading::momentary },
                                                  { "M Pk", "LUFS", LoudnessTarget::Reading::momentary },
                                                  { "S",    "LUFS", LoudnessTarget::Reading::shortTerm },
                                                  { "S Pk", "LUFS", LoudnessTarget::Reading::shortTerm },
                                                  { "I",    "LUFS", LoudnessTarget::Reading::integrated },
                                                  { "LRA",  "LU",   LoudnessTarget::Reading::loudnessRange },
                                                  { "TP",   "dBTP", LoudnessTarget::Reading::peak } };

    inline constexpr float peakBarCorner = 2.0f;
    inline constexpr float loudnessBarCorner = 3.0f;

    juce::Font plainFont (float height);
    juce::Font boldFont (float height);

    //==============================================================================
    /** The row of a bar at a level in dB (-59 .. +9 from bottom to top). */
    float barRow (juce::Rectangle<float> bar, double level);

    /** The column of a lying bar (the compact tile's) at a level in dB (-59 .. +9 from left to right). */
    float barColumn (juce::Rectangle<float> bar, double level);

    /** Where a bar's level fill ends at the top: barRow rounded to a whole row, so that a fill
        moves in whole pixels and two levels with the same top draw the same fill. */
    float barFillTop (juce::Rectangle<float> bar, double level);

    /** Whether a fill is drawn in parts (see drawLevelFill) rather than as a gradient. */
    bool fillPassesCaution (double level, double cautionLevel);

    /** A bar's level fill up to barFillTop: a green gradient while the level is at most
        cautionLevel; above it green up to cautionLevel, amber from there to alertLevel and red above. */
    void drawLevelFill (juce::Graphics& g, juce::Rectangle<float> bar, double level, float cornerSize,
                        double cautionLevel, double alertLevel);

    /** A one-pixel line across a bar at a level. */
    void drawBarLine (juce::Graphics& g, juce::Rectangle<float> bar, double level, juce::Colour colour);

    /** The row of a peak bar's hold line, or noHoldLine while the level is at the bottom of the
        scale, where no line is drawn. */
    inline constexpr int noHoldLine = -1;
    int peakHoldRow (juce::Rectangle<float> bar, double level);

    /** A peak bar's hold line: a bar line on peakHoldRow, if there is one. */
    void drawPeakHold (juce::Graphics& g, juce::Rectangle<float> bar, double level, juce::Colour colour);

    /** The dB scale in the gap between the two peak bars: ticks, and with labels those that
        leave each other room, from the top down. */
    void drawPeakScale (juce::Graphics& g, juce::Rectangle<float> gap, bool withLabels);

    /** The target's band and line over a loudness bar, and its scale (labelled as drawPeakScale). */
    void drawLoudnessScale (juce::Graphics& g, juce::Rectangle<float> bar, const LoudnessTarget& target, bool withLabels);

    /** A bar's caption, centred at the top of its strip. */
    void drawCaption (juce::Graphics& g, juce::Rectangle<float> strip, const juce::String& text, float height);

    //==============================================================================
    /** A readout row's caption and unit, which stay the same from frame to frame. */
    /** A row's caption (the row's own, or one given in its place: "I 1h") and its unit. */
    void drawReadoutCaptions (juce::Graphics& g, juce::Rectangle<float> row, const ReadoutRow& text,
                              const juce::String& caption);

    /** Where a readout row's mark begins, after its unit. It measures text: work it out once
        per layout, not per frame. */
    float readoutMarkX (juce::Rectangle<float> row, const ReadoutRow& text);

    /** What a readout shows of a value, as a number: tenths ("-23.4" is -234), or silentReadout
        for a value that shows as "-inf". Two values with the same shownTenths draw the same text. */
    inline constexpr int silentReadout = std::numeric_limits<int>::min();
    int shownTenths (double value);

    /** The value as shownTenths has it, in the colour of its meaning, and from markX the word
        for that meaning ("LOW", "HIGH", "NEAR", "OVER"), so that colour is never the only sign. */
    void drawReadoutValue (juce::Graphics& g, juce::Rectangle<float> row, float markX,
                           double value, LoudnessTarget::Meaning meaning);

    /** The health line as a badge at the right of an area, in the colour of its level, its
        text cut with "..." where the area is too narrow; nothing for an empty text. */
    void drawHealthBadge (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text,
                          juce::Colour colour, float fontHeight);

    //==============================================================================
    /** The row of the graph at a loudness (-48 .. 0 LUFS from bottom to top). */
    float graphRow (juce::Rectangle<float> plot, double level);

    /** Grid lines, the target's band and dashed line, and the dB labels in the scale strip
        (the target's own in gold, the grid's where they leave it and each other room). */
    void drawGraphScale (juce::Graphics& g, juce::Rectangle<float> plot, float stripX, float stripWidth,
                         const LoudnessTarget& target);

    /** The short-term loudness as a filled area and a line, blue at or below alertLevel and red
        above: each is drawn twice, once clipped to the rows under alertLevel and once to those above. */
    void drawShortTerm (juce::Graphics& g, juce::Rectangle<float> plot, juce::Rectangle<int> bounds,
                        const GraphCurve& curve, double alertLevel);

    /** "-25s" .. "0s" under the plot, every 5 s where they fit (else every 10 or 15 s). */
    void drawTimeLabels (juce::Graphics& g, juce::Rectangle<float> plot, juce::Rectangle<float> timeStrip);

    /** "M", "S" and "I" in their curves' colours, at the plot's top left. */
    void drawLegend (juce::Graphics& g, juce::Rectangle<float> plot, float graphTop);
}
