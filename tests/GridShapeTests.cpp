// The wall's columns and rows: cells as close to 16:10 as the number of panels and the grid's
// area allow, every panel in a cell, and no row more than the panels need.
#include "ui/GridShape.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
    // The grid's area of a 900 x 650 window (the first window) and of a 1900 x 1040 one: the
    // content less the header (44) and the footer (38), less 4 on every side.
    constexpr int firstWidth = 892, firstHeight = 560;
    constexpr int largeWidth = 1892, largeHeight = 950;
    constexpr double panelMargin = 6.0;   // 3 px round each panel, inside its cell
}

void PrintTo (const GridShape& shape, std::ostream* out)
{
    *out << shape.columns << " columns x " << shape.rows << " rows";
}

TEST (GridShape, ChoosesCellsClosestTo16By10)
{
    struct Case { const char* what; int panels; double width, height; GridShape expected; double margin = panelMargin; };
    const Case cases[] = {
        { "one panel", 1, firstWidth, firstHeight, { 1, 1 } },
        { "two panels: side by side, the panels (less their margins) a hair nearer 16:10", 2, firstWidth, firstHeight, { 2, 1 } },
        { "two cells without margins: one above the other is a hair nearer", 2, firstWidth, firstHeight, { 1, 2 }, 0.0 },
        { "three panels", 3, firstWidth, firstHeight, { 2, 2 } },
        { "sixteen panels", 16, firstWidth, firstHeight, { 4, 4 } },
        { "a hundred panels in a large window", 100, largeWidth, largeHeight, { 12, 9 } },
        { "sixteen panels in a large window", 16, largeWidth, largeHeight, { 5, 4 } },
        { "a tall window", 4, 400, 1000, { 1, 4 } },
        { "a tall window with many panels", 30, 600, 1800, { 3, 10 } },
        { "a very wide window", 6, 3000, 300, { 6, 1 } },
        { "a very wide window with few panels", 2, 3000, 300, { 2, 1 } },
        { "a tie between one and two columns takes one", 2, 1600, 1000, { 1, 2 }, 0.0 },
        { "no panel still has room for one", 0, firstWidth, firstHeight, { 1, 1 } },
        { "an empty area is taken as 16:10", 4, 0, 0, { 2, 2 } },
        { "a negative area too", 4, -100, 50, { 2, 2 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (GridShape::forPanels (c.panels, c.width, c.height, c.margin), c.expected) << c.what;
}

TEST (GridShape, EveryPanelHasACellAndNoRowIsEmpty)
{
    struct Area { double width, height; };
    const Area areas[] = { { firstWidth, firstHeight }, { largeWidth, largeHeight }, { 400, 1000 },
                           { 3000, 300 }, { 200, 120 }, { 1, 10000 } };
    constexpr int mostPanels = 256;

    for (const auto& area : areas)
    {
        for (int panels = 1; panels <= mostPanels; ++panels)
        {
            const auto shape = GridShape::forPanels (panels, area.width, area.height, panelMargin);
            const auto where = ::testing::Message() << panels << " panels in " << area.width << " x " << area.height;

            EXPECT_GE (shape.columns, 1) << where;
            EXPECT_LE (shape.columns, panels) << where;
            EXPECT_GE (shape.columns * shape.rows, panels) << where;
            EXPECT_LT ((shape.rows - 1) * shape.columns, panels) << where << ": a row is left empty";
        }
    }
}
