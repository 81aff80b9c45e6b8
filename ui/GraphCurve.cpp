/*
 * Builds a curve's line and, optionally, its filled area, one run at a time. add opens a run when
 * none is open, and endRun closes that run's area down to the bottom row.
 */
#include "ui/GraphCurve.h"

void GraphCurve::add (float x, float y, float bottom)
{
    if (! inRun)
    {
        line.startNewSubPath (x, y);
        run.clear();
        run.startNewSubPath (x, bottom);
        firstX = x;
        inRun = true;
    }
    else
    {
        line.lineTo (x, y);
    }

    if (hasArea)
        run.lineTo (x, y);

    lastX = x;
}

void GraphCurve::endRun (float bottom)
{
    // A run of a single point has no width, so its area is dropped.
    if (hasArea && inRun && lastX > firstX)
    {
        run.lineTo (lastX, bottom);
        run.closeSubPath();
        area.addPath (run);
    }

    inRun = false;
}
