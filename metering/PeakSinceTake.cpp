/*
 * Keeps a linear peak in one atomic double, where -1.0 means no audio since the last take.
 * raiseTo() only ever raises it, and take() swaps it back to empty and converts the old value to
 * dB.
 */
#include "PeakSinceTake.h"

#include "LoudnessEngine.h"

#include <algorithm>
#include <cmath>

void PeakSinceTake::raiseTo (double newMagnitude) noexcept
{
    if (std::isnan (newMagnitude))
        return;

    const auto raised = std::max (0.0, newMagnitude);
    auto seen = magnitude.load (std::memory_order_relaxed);

    // A failed exchange reloads seen; 0.0 replaces nothingMeasured, so silence still counts as audio.
    while (raised > seen && ! magnitude.compare_exchange_weak (seen, raised, std::memory_order_relaxed))
    {
    }
}

std::optional<double> PeakSinceTake::take() noexcept
{
    const auto peak = magnitude.exchange (nothingMeasured, std::memory_order_relaxed);

    if (peak < 0.0)
        return std::nullopt;

    // Silence (0.0) reads as floorLevel rather than -inf; a peak of 0.5 gives about -6.02 dB.
    const auto level = peak > 0.0 ? 20.0 * std::log10 (peak) : LoudnessEngine::floorLevel;
    return std::max (LoudnessEngine::floorLevel, level);
}
