/*
 * Chooses a wall's column and row counts by trying every column count and keeping the one whose
 * panels come closest to the preferred aspect on a log scale.
 */
#include "ui/GridShape.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Two shapes this close to 16:10 count as a tie: rounding does not choose between them.
    constexpr double tieTolerance = 1.0e-9;

    // Ceiling division: 5 panels in 2 columns need 3 rows.
    int rowsFor (int numPanels, int columns) noexcept   { return (numPanels + columns - 1) / columns; }
}

GridShape GridShape::forPanels (int numPanels, double width, double height, double panelMargin) noexcept
{
    // Zero, one or a negative count all give the default 1 x 1.
    if (numPanels <= 1)
        return {};

    if (! (width > 0.0 && height > 0.0))
    {
        // An unusable area is replaced by one of exactly the preferred shape with no margin, so
        // the choice then depends on the panel count alone.
        constexpr double someHeight = 1000.0;
        width = preferredCellAspect * someHeight;
        height = someHeight;
        panelMargin = 0.0;
    }

    GridShape best { 1, numPanels };
    double bestDistance = -1.0;

    for (int columns = 1; columns <= numPanels; ++columns)
    {
        const int rows = rowsFor (numPanels, columns);
        const double panelWidth = std::max (1.0, width / columns - panelMargin);
        const double panelHeight = std::max (1.0, height / rows - panelMargin);
        const double cellAspect = panelWidth / panelHeight;
        // For 4 panels in 1600 x 1000 with no margin, 2 columns give 800 x 500 cells, exactly 1.6,
        // so the distance is 0.
        const double distance = std::abs (std::log (cellAspect / preferredCellAspect));

        // Only a distance that is strictly smaller replaces the best, so on a tie the earlier
        // shape with fewer columns stays.
        if (bestDistance < 0.0 || distance < bestDistance - tieTolerance)
        {
            best = { columns, rows };
            bestDistance = distance;
        }
    }

    return best;
}
