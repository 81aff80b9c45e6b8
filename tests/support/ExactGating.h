#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace exactgating
{
    constexpr double loudnessOffset = -0.691;
    constexpr double absoluteGate = -70.0;
    constexpr double relativeGate = -10.0;
    constexpr std::size_t blockSlices = 4;

    inline double loudnessOf (double energy)   { return 10.0 * std::log10 (energy) + loudnessOffset; }
    inline double energyOf (double loudness)   { return std::pow (10.0, (loudness - loudnessOffset) / 10.0); }

    /** BS.1770 integrated loudness over the 400-ms blocks (the mean of four slices, one block a
        slice) that lie wholly in slices [first, end): straightforward, over the exact energies,
        as a fresh meter would gate them. Empty when no block passes both gates. */
    inline std::optional<double> integrated (const std::vector<double>& slices, std::size_t first, std::size_t end)
    {
        std::vector<double> blocks;

        for (auto last = first + blockSlices; last <= end; ++last)
        {
            double sum = 0.0;

            for (auto s = last - blockSlices; s < last; ++s)
                sum += slices[s];

            if (const auto block = sum / (double) blockSlices; block >= energyOf (absoluteGate))
                blocks.push_back (block);
        }

        if (blocks.empty())
            return std::nullopt;

        double sum = 0.0;

        for (auto b : blocks)
            sum += b;

        const auto threshold = sum / (double) blocks.size() * std::pow (10.0, relativeGate / 10.0);
        double gated = 0.0;
        std::size_t passed = 0;

        for (auto b : blocks)
        {
            if (b >= threshold)
            {
                gated += b;
                ++passed;
            }
        }

        return passed == 0 ? std::nullopt : std::optional<double> (loudnessOf (gated / (double) passed));
    }
}
