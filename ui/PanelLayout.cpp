#include "ui/PanelLayout.h"

#include "ui/MeterPainter.h"

#include <algorithm>

namespace
{
    constexpr float panelInset = 4.0f;           // the panel's rim, round its face
    constexpr float titleRowHeight = 22.0f;
    constexpr float controlRowHeight = 28.0f;    // with its margins; the controls are 24 px high
    constexpr int controlRowInsetX = 6;
    constexpr int controlRowInsetY = 2;
    constexpr float underControlRow = 4.0f;      // between the control row and the meters
    constexpr int closeButtonInset = 6;
    constexpr int titleButtonInset = 2;
    constexpr float titleInsetX = 8.0f;
    constexpr float badgeShare = 0.4f;           // of the title row the health badge may take
    constexpr float healthStripHeight = 20.0f;   // over the readouts and the graph: the badge's, 16 px high
    constexpr float healthStripInsetX = 6.0f;
    constexpr float healthStripInsetY = 2.0f;

    constexpr float peakColumnWidth = 56.0f;
    constexpr float barColumnShareWithGraph = 0.22f;
    constexpr float barColumnShareWithoutGraph = 0.28f;
    constexpr float widestBarColumn = 120.0f;
    constexpr float readoutColumnWidth = 160.0f;
    constexpr float captionStripHeight = 18.0f;
    constexpr float peakBarShare = 0.3f;         // of the peak column's inside, each bar; the scale takes the rest

    // The least each part needs to be shown.
    constexpr float narrowestControlRow = 392.0f;   // source type, URL or device, target, format
    constexpr float narrowestTitle = 40.0f;
    constexpr float narrowestReadouts = 148.0f;     // value, unit and mark
    constexpr float lowestReadoutRow = 18.0f;       // the values are 16 px
    constexpr float narrowestBarColumnWithScales = 60.0f;
    constexpr float narrowestBarColumn = 40.0f;
    constexpr float lowestBar = 40.0f;
    constexpr float narrowestGraph = 120.0f;
    constexpr float lowestGraph = 120.0f;
    constexpr float scaleStripWidth = 28.0f;
    constexpr float timeStripHeight = 14.0f;
    constexpr float smallestPlot = 4.0f;

    // The compact tile.
    constexpr float tileInset = 5.0f;
    constexpr float tileTopRowHeight = 18.0f;
    constexpr float tileMenuButtonWidth = 18.0f;
    constexpr float tileBadgeShare = 0.38f;
    constexpr float tileNumberFontHeight = 13.0f;
    constexpr float tileBarShare = 0.1f;        // of the tile's height
    constexpr float thinnestTileBar = 5.0f;
    constexpr float thickestTileBar = 10.0f;
    constexpr float tileGap = 3.0f;
    constexpr float tallestLargeText = 72.0f;
    constexpr float sideLineHeight = 13.0f;     // a line beside the large reading: caption, mark, other
    constexpr float sideColumnWidth = 50.0f;    // "I -23.1" at the side lines' font
    const char* const widestLargeText = "-88.8";
    const char* const widestNumber = "888";

    struct Parts
    {
        bool graph, scales, allRows, controlRow;
    };

    // From everything down to the least: each step leaves out one more part, the control row
    // last. Once the control row has no room (a narrow panel), the others come back as far as
    // they fit, in the same order.
    constexpr Parts ladder[] = { { true,  true,  true,  true },
                                 { false, true,  true,  true },
                                 { false, false, true,  true },
                                 { false, false, false, true },
                                 { true,  true,  true,  false },
                                 { false, true,  true,  false },
                                 { false, false, true,  false },
                                 { false, false, false, false } };

    PanelLayout detailed (juce::Rectangle<int> bounds, Parts parts)
    {
        PanelLayout layout;
        layout.form = PanelLayout::Form::detailed;
        layout.hasGraph = parts.graph;
        layout.hasScales = parts.scales;
        layout.hasAllRows = parts.allRows;
        layout.hasControlRow = parts.controlRow;
        layout.bounds = bounds.toFloat();
        layout.face = layout.bounds.reduced (panelInset);

        auto face = layout.face;
        layout.header = face.removeFromTop (titleRowHeight);

        auto buttons = layout.header.toNearestInt();
        const auto buttonWidth = (int) titleRowHeight;
        layout.closeButton = buttons.removeFromRight (buttonWidth).reduced (closeButtonInset);
        layout.programmeButton = buttons.removeFromRight (buttonWidth).reduced (titleButtonInset);

        if (! parts.controlRow)
            layout.menuButton = buttons.removeFromRight (buttonWidth).reduced (titleButtonInset);

        // The health badge: with the graph, in a strip of its own over the readouts and the
        // graph (see below), leaving the title row to the title; without, in the title row.
        auto titleRow = layout.header.withRight ((float) buttons.getRight());

        if (! parts.graph)
            layout.badge = titleRow.removeFromRight (titleRow.getWidth() * badgeShare).reduced (2.0f, 3.0f);

        layout.title = titleRow.reduced (titleInsetX, 0.0f);

        if (parts.controlRow)
        {
            layout.controlRow = face.removeFromTop (controlRowHeight).toNearestInt().reduced (controlRowInsetX, controlRowInsetY);
            face.removeFromTop (underControlRow);
        }

        auto content = face;
        auto peakColumn = content.removeFromLeft (peakColumnWidth);
        const auto barShare = parts.graph ? barColumnShareWithGraph : barColumnShareWithoutGraph;
        auto barColumn = content.removeFromLeft (parts.graph ? content.getWidth() * barShare
                                                             : std::min (widestBarColumn, content.getWidth() * barShare));
        auto readoutColumn = content.removeFromLeft (parts.graph ? std::min (readoutColumnWidth, content.getWidth())
                                                                 : content.getWidth());
        layout.graphColumn = parts.graph ? content : juce::Rectangle<float>();

        if (parts.graph)
        {
            auto strip = readoutColumn.getUnion (layout.graphColumn).removeFromTop (healthStripHeight);
            layout.badge = strip.reduced (healthStripInsetX, healthStripInsetY);
            readoutColumn.removeFromTop (healthStripHeight);
            layout.graphColumn.removeFromTop (healthStripHeight);
        }

        layout.meters = peakColumn.getUnion (barColumn).getUnion (readoutColumn);

        // Peak meter: two bars with the scale in the gap between them, captions under them.
        auto peaks = peakColumn.reduced (4.0f).reduced (3.0f, 0.0f);
        layout.peakCaptions = peaks.removeFromBottom (std::min (peaks.getHeight(), captionStripHeight));
        peaks.removeFromBottom (std::min (peaks.getHeight(), 2.0f));
        layout.peakBars[0] = peaks.withWidth (peakBarShare * peaks.getWidth());
        layout.peakBars[1] = layout.peakBars[0].withX (peaks.getRight() - layout.peakBars[0].getWidth());
        layout.peakGap = peaks.withLeft (layout.peakBars[0].getRight()).withRight (layout.peakBars[1].getX());

        // Momentary and short-term bars side by side, each with its caption strip.
        const auto bars = barColumn.reduced (6.0f, 4.0f);
        const float barWidth = std::max (0.0f, (barColumn.getWidth() - 18.0f) / 2.0f);

        for (int i = 0; i < 2; ++i)
        {
            auto bar = bars.withX (bars.getX() + (float) i * (barWidth + 6.0f)).withWidth (barWidth);
            layout.loudnessCaptions[i] = bar.removeFromBottom (std::min (bar.getHeight(), captionStripHeight));
            bar.removeFromBottom (std::min (bar.getHeight(), 2.0f));
            layout.loudnessBars[i] = bar;
        }

        auto readouts = readoutColumn.reduced (4.0f);
        const int shownRows = parts.allRows ? PanelLayout::readoutRowCount : 4;
        const float rowHeight = readouts.getHeight() / (float) shownRows;

        for (int i = 0; i < PanelLayout::readoutRowCount; ++i)
        {
            if (! parts.allRows && ! PanelLayout::isMainRow (i))
                continue;

            layout.readoutRows[(size_t) i] = readouts.removeFromTop (rowHeight);
            layout.readoutMarkX[(size_t) i] = MeterPainter::readoutMarkX (layout.readoutRows[(size_t) i],
                                                                          MeterPainter::readoutRows[i]);
        }

        if (parts.graph)
        {
            layout.graph = layout.graphColumn.reduced (4.0f);
            layout.plot = layout.graph;
            layout.scaleStrip = layout.plot.removeFromLeft (std::min (layout.plot.getWidth(), scaleStripWidth));
            layout.timeStrip = layout.plot.removeFromBottom (std::min (layout.plot.getHeight(), timeStripHeight));
            layout.hasPlot = layout.plot.getWidth() >= smallestPlot && layout.plot.getHeight() >= smallestPlot;
        }

        return layout;
    }

    bool fits (const PanelLayout& layout)
    {
        if (layout.title.getWidth() < narrowestTitle)
            return false;

        if (layout.hasControlRow && (float) layout.controlRow.getWidth() < narrowestControlRow)
            return false;

        for (int i = 0; i < PanelLayout::readoutRowCount; ++i)
        {
            const auto& row = layout.readoutRows[(size_t) i];

            if (! row.isEmpty() && (row.getHeight() < lowestReadoutRow || row.getWidth() < narrowestReadouts))
                return false;
        }

        const auto barColumn = layout.loudnessBars[1].getRight() - layout.loudnessBars[0].getX();

        if (barColumn < (layout.hasScales ? narrowestBarColumnWithScales : narrowestBarColumn)
             || layout.loudnessBars[0].getHeight() < lowestBar)
            return false;

        return ! layout.hasGraph || (layout.graphColumn.getWidth() >= narrowestGraph && layout.graphColumn.getHeight() >= lowestGraph);
    }

    /** The largest height at which text this wide fits, no larger than tallest; 0 when even the
        smallest readable height does not. */
    float fittingTextHeight (const char* widest, float width, float tallest)
    {
        for (float height = std::floor (tallest); height >= PanelLayout::smallestText; height -= 1.0f)
            if (MeterPainter::boldFont (height).getStringWidthFloat (widest) <= width)
                return height;

        return 0.0f;
    }

    PanelLayout compact (juce::Rectangle<int> bounds)
    {
        PanelLayout layout;
        layout.form = PanelLayout::Form::compact;
        layout.bounds = bounds.toFloat();
        layout.face = layout.bounds.reduced (tileInset);
        layout.meters = layout.face;

        auto face = layout.face;

        if (face.getHeight() < tileTopRowHeight || face.getWidth() < tileMenuButtonWidth)
            return layout;

        auto top = face.removeFromTop (tileTopRowHeight);
        layout.menuButton = top.removeFromRight (tileMenuButtonWidth).toNearestInt();
        top.removeFromRight (tileGap);
        layout.badge = top.removeFromRight (top.getWidth() * tileBadgeShare).reduced (0.0f, 2.0f);
        top.removeFromRight (tileGap);
        layout.number = top.removeFromLeft (std::min (top.getWidth(),
                                                      MeterPainter::boldFont (tileNumberFontHeight).getStringWidthFloat (widestNumber) + tileGap));
        layout.name = top;
        face.removeFromTop (tileGap);

        const float barHeight = juce::jlimit (thinnestTileBar, thickestTileBar, layout.bounds.getHeight() * tileBarShare);

        if (face.getHeight() >= barHeight + tileGap)
        {
            layout.tileBar = face.removeFromBottom (barHeight);
            face.removeFromBottom (tileGap);
        }

        // The large reading, and beside it as many of its caption, its mark and the other
        // loudness as the height holds (the mark first: colour is never the only sign).
        const auto sideWidth = std::min (sideColumnWidth, face.getWidth() / 2.0f);
        layout.largeTextHeight = fittingTextHeight (widestLargeText, face.getWidth() - sideWidth - tileGap,
                                                    std::min (tallestLargeText, face.getHeight()));

        if (layout.largeTextHeight <= 0.0f)
            return layout;

        const auto largeWidth = MeterPainter::boldFont (layout.largeTextHeight).getStringWidthFloat (widestLargeText) + tileGap;
        layout.large = face.removeFromLeft (largeWidth).withSizeKeepingCentre (largeWidth, layout.largeTextHeight);
        face.removeFromLeft (tileGap);

        auto side = face.withWidth (std::min (face.getWidth(), 2.0f * sideWidth))
                        .withSizeKeepingCentre (std::min (face.getWidth(), 2.0f * sideWidth),
                                                std::min (face.getHeight(), 3.0f * sideLineHeight));
        const int lines = (int) (side.getHeight() / sideLineHeight);

        if (lines >= 3)
            layout.largeCaption = side.removeFromTop (sideLineHeight);

        if (lines >= 1)
            layout.largeMark = side.removeFromTop (sideLineHeight);

        if (lines >= 2)
            layout.other = side.removeFromTop (sideLineHeight);

        return layout;
    }
}

bool PanelLayout::isMainRow (int row) noexcept
{
    return row == 0 || row == 2 || row == 4 || row == 6;
}

PanelLayout PanelLayout::of (juce::Rectangle<int> bounds)
{
    for (const auto& parts : ladder)
    {
        auto layout = detailed (bounds, parts);

        if (fits (layout))
            return layout;
    }

    return compact (bounds);
}
