#include "RunningPeak.h"

#include "LoudnessEngine.h"

#include <cmath>

namespace
{
    double levelOf (float linearPeak) noexcept
    {
        return linearPeak > 0.0f ? 20.0 * std::log10 ((double) linearPeak) : LoudnessEngine::floorLevel;
    }
}

void RunningPeak::raiseTo (float newMagnitude) noexcept
{
    auto seen = magnitude.load (std::memory_order_relaxed);

    // A failed exchange reloads seen: the loop ends once the stored value is at least as high.
    while (newMagnitude > seen && ! magnitude.compare_exchange_weak (seen, newMagnitude, std::memory_order_relaxed))
    {
    }
}

double RunningPeak::take() noexcept
{
    return levelOf (magnitude.exchange (0.0f, std::memory_order_relaxed));
}

double RunningPeak::load() const noexcept
{
    return levelOf (magnitude.load (std::memory_order_relaxed));
}

void RunningPeak::clear() noexcept
{
    magnitude.store (0.0f, std::memory_order_relaxed);
}
