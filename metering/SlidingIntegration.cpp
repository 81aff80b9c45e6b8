#include "SlidingIntegration.h"

SlidingIntegration::SlidingIntegration()
    : ringBlocks (blocksIn (last24HoursSlices)),
      ring (new BlockHistogram::Code[ringBlocks]())
{
}

std::uint64_t SlidingIntegration::slicesOf (IntegrationWindow window) noexcept
{
    switch (window)
    {
        case IntegrationWindow::last10Minutes: return last10MinutesSlices;
        case IntegrationWindow::lastHour:      return lastHourSlices;
        case IntegrationWindow::last24Hours:   return last24HoursSlices;
        case IntegrationWindow::sinceReset:    break;
    }

    return 0;
}

// The blocks that lie wholly inside a window of this many slices: the first ends on its fourth slice.
std::uint64_t SlidingIntegration::blocksIn (std::uint64_t windowSlices) noexcept
{
    return windowSlices - (SliceBlocks::gatingSlices - 1);
}

// [audio thread]
void SlidingIntegration::addSlice (double sliceEnergy) noexcept
{
    slices.add (sliceEnergy);

    if (const auto block = slices.gatingBlock())
    {
        const auto code = BlockHistogram::codeOf (*block);
        auto& slot = ring[blocksAdded % ringBlocks];

        for (int w = 0; w < windowCount; ++w)
        {
            const auto length = blocksIn (slicesOf (windows[w]));

            // The block that leaves is read before the slot is written: for the longest window it is the same slot.
            if (blocksAdded >= length)
                histograms[(std::size_t) w].remove (ring[(blocksAdded - length) % ringBlocks]);

            histograms[(std::size_t) w].add (code);
        }

        slot = code;
        ++blocksAdded;
    }

    if (slices.slicesAdded() % readingIntervalSlices == 0)
        updateReadings();
}

void SlidingIntegration::updateReadings() noexcept
{
    for (std::size_t w = 0; w < (std::size_t) windowCount; ++w)
        integrated[w] = histograms[w].integratedLoudness();
}

std::optional<double> SlidingIntegration::getIntegrated (IntegrationWindow window) const noexcept
{
    for (std::size_t w = 0; w < (std::size_t) windowCount; ++w)
        if (windows[w] == window)
            return integrated[w];

    return std::nullopt;
}
