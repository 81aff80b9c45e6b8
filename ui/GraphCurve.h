#pragma once

#include <juce_graphics/juce_graphics.h>

/** One curve of a panel's history graph: a line through its points in runs broken where the
    source delivered nothing, and for the short-term curve the area under each run. */
class GraphCurve
{
public:
    explicit GraphCurve (bool withArea = false) : hasArea (withArea) {}

    /** The next point; bottom is the plot's bottom row, where an area closes. */
    void add (float x, float y, float bottom);

    /** Ends the current run; its area is kept when it spans two points or more. */
    void endRun (float bottom);

    juce::Path line, area;

private:
    juce::Path run;
    float firstX = 0.0f, lastX = 0.0f;
    bool hasArea, inRun = false;
};
