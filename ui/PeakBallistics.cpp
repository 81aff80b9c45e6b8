#include "ui/PeakBallistics.h"

#include <algorithm>

void PeakBallistics::update (double highestSinceLastUpdate, double nowMs) noexcept
{
    const double elapsedSeconds = hasUpdated ? std::max (0.0, (nowMs - lastUpdateMs) / 1000.0) : 0.0;
    lastUpdateMs = nowMs;
    hasUpdated = true;

    const double fallen = std::max (floorLevel, barLevel - fallBackDecibelsPerSecond * elapsedSeconds);
    barLevel = std::max (highestSinceLastUpdate, fallen);

    // The bar is never above the line, so a maximum that reaches the line is the bar's level.
    if (barLevel >= holdLevel || nowMs - holdSinceMs >= holdMilliseconds)
    {
        holdLevel = barLevel;
        holdSinceMs = nowMs;
    }
}

void PeakBallistics::reset() noexcept
{
    barLevel = holdLevel = floorLevel;
    hasUpdated = false;
}
