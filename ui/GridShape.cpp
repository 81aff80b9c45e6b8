#include "ui/GridShape.h"

#include <cmath>

namespace
{
    // Two shapes this close to 16:10 count as a tie: rounding does not choose between them.
    constexpr double tieTolerance = 1.0e-9;

    int rowsFor (int numPanels, int columns) noexcept   { return (numPanels + columns - 1) / columns; }
}

GridShape GridShape::forPanels (int numPanels, double width, double height) noexcept
{
    if (numPanels <= 1)
        return {};

    if (! (width > 0.0 && height > 0.0))
    {
        width = preferredCellAspect;
        height = 1.0;
    }

    GridShape best { 1, numPanels };
    double bestDistance = -1.0;

    for (int columns = 1; columns <= numPanels; ++columns)
    {
        const int rows = rowsFor (numPanels, columns);
        const double cellAspect = (width / columns) / (height / rows);
        const double distance = std::abs (std::log (cellAspect / preferredCellAspect));

        if (bestDistance < 0.0 || distance < bestDistance - tieTolerance)
        {
            best = { columns, rows };
            bestDistance = distance;
        }
    }

    return best;
}
