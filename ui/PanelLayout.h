#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** Where each part of a meter panel goes at a size, and which parts the size has room for.

    A panel shows as much as fits. As it shrinks it leaves parts out in a fixed order: first
    the history graph, then the bars' scales, then the rows of maxima and loudness range
    ("M Pk", "S Pk", "LRA"), then the control row, which moves behind the "⋯" button of the
    title row (where the control row has no room, the other parts come back as far as they fit,
    in the same order). Smaller still it is a compact tile: its number and name, the health badge, one
    large reading with the other loudness beside it, and one bar. Every text has a place of its
    own at a readable size (smallestText or more): none overlaps another, and what has no room
    is left out.

    Pure geometry: the panel decides what each place shows. */
struct PanelLayout
{
    enum class Form
    {
        detailed,   // title row, perhaps the control row, bars, readouts, perhaps the graph
        compact     // the tile
    };

    static constexpr int readoutRowCount = 7;    // M, M Pk, S, S Pk, I, LRA, TP
    static constexpr float smallestText = 9.0f;  // px: no text is drawn smaller

    /** The layout for a panel with these bounds (its local bounds). */
    static PanelLayout of (juce::Rectangle<int> bounds);

    /** True for the rows a panel keeps when it has room for four only: M, S, I and TP. */
    static bool isMainRow (int row) noexcept;

    Form form = Form::detailed;
    bool hasGraph = false, hasScales = false, hasAllRows = false, hasControlRow = false;

    juce::Rectangle<float> bounds, face;

    // The title row of the detailed form: the title, the health badge at most this wide, buttons.
    juce::Rectangle<float> header, title, badge;
    juce::Rectangle<int> controlRow, programmeButton, closeButton, menuButton;

    // The detailed form's meters and graph; empty rectangles are parts left out.
    juce::Rectangle<float> meters, graphColumn;
    juce::Rectangle<float> peakBars[2], peakCaptions, peakGap;
    juce::Rectangle<float> loudnessBars[2], loudnessCaptions[2];
    std::array<juce::Rectangle<float>, readoutRowCount> readoutRows {};
    std::array<float, readoutRowCount> readoutMarkX {};
    juce::Rectangle<float> graph, plot, scaleStrip, timeStrip;
    bool hasPlot = false;

    // The compact tile: "12" and the name, the large reading, its caption and mark, the other
    // loudness ("I -23.1") and the bar.
    juce::Rectangle<float> number, name, large, largeCaption, largeMark, other, tileBar;
    float largeTextHeight = 0.0f;
};
