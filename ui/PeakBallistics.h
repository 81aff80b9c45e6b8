#pragma once

/** How a sample-peak bar moves, from the maxima its panel takes from the engine once a tick.

    The bar jumps up to every new maximum at once and falls back at fallBackDecibelsPerSecond,
    20 dB in 1.7 s as IEC 60268-18 has peak programme meters fall. A hold line marks the highest
    level for holdMilliseconds, then drops to where the bar is and holds again from there; a
    higher maximum moves it up at once. The line is never below the bar.

    Times are read from the caller's clock, in milliseconds. [message thread]
*/
class PeakBallistics
{
public:
    static constexpr double fallBackDecibelsPerSecond = 20.0 / 1.7;
    static constexpr double holdMilliseconds = 2000.0;
    static constexpr double floorLevel = -70.0;

    /** Takes the highest level (dBFS) since the previous update, at time nowMs. */
    void update (double highestSinceLastUpdate, double nowMs) noexcept;

    /** Back to the floor, as if nothing had been measured. */
    void reset() noexcept;

    double getBarLevel() const noexcept    { return barLevel; }
    double getHoldLevel() const noexcept   { return holdLevel; }

private:
    double barLevel = floorLevel;
    double holdLevel = floorLevel;
    double lastUpdateMs = 0.0;
    double holdSinceMs = 0.0;
    bool hasUpdated = false;   // false: the next update has no time to fall back over
};
