/*
 * Recomputes gated loudness from 100-ms slice energies. gatedBlocks averages windows of slices and
 * drops those under the absolute gate; integrated and loudnessRange then each set a relative gate
 * from the mean energy of those blocks. integrated averages the blocks that pass it, and
 * loudnessRange sorts them and takes the spread between two percentiles. loudnessOf and energyOf
 * convert between energy and LUFS.
 */
#include "GatedLoudness.h"

#include <algorithm>
#include <cmath>
#include <numeric>

double GatedLoudness::loudnessOf (double energy) noexcept
{
    return loudnessOffset + 10.0 * std::log10 (energy);
}

double GatedLoudness::energyOf (double loudness) noexcept
{
    return std::pow (10.0, (loudness - loudnessOffset) / 10.0);
}

std::vector<double> GatedLoudness::gatedBlocks (const std::vector<double>& sliceEnergies, std::size_t length, std::size_t step)
{
    std::vector<double> blocks;

    // With fewer slices than one block there are no blocks, and the size subtraction below would
    // wrap.
    if (sliceEnergies.size() < length)
        return blocks;

    // Example: 100 slices, length 30, step 10 gives 70 / 10 + 1 = 8 blocks, starting at 0 through
    // 70.
    blocks.reserve ((sliceEnergies.size() - length) / step + 1);
    const auto gate = energyOf (absoluteGateLufs);

    // A running sum would be quicker, but summing each block afresh keeps a quiet block after a
    // loud one exact, as libebur128's own sums are.
    for (std::size_t start = 0; start + length <= sliceEnergies.size(); start += step)
    {
        const auto first = sliceEnergies.begin() + (std::ptrdiff_t) start;
        const auto energy = std::accumulate (first, first + (std::ptrdiff_t) length, 0.0) / (double) length;

        // Every kept energy is above zero, so loudnessOf never takes the log of zero.
        if (energy >= gate)
            blocks.push_back (energy);
    }

    return blocks;
}

std::optional<double> GatedLoudness::integrated (const std::vector<double>& sliceEnergies)
{
    const auto blocks = gatedBlocks (sliceEnergies, slicesPerGatingBlock, 1);

    if (blocks.empty())
        return std::nullopt;

    const auto mean = std::accumulate (blocks.begin(), blocks.end(), 0.0) / (double) blocks.size();
    // A gate 10 LU down is one tenth of the mean energy.
    const auto relativeGate = mean * std::pow (10.0, integratedRelativeGateLu / 10.0);

    double sum = 0.0;
    std::size_t count = 0;

    for (const auto energy : blocks)
    {
        if (energy >= relativeGate)
        {
            sum += energy;
            ++count;
        }
    }

    if (count == 0)
        return std::nullopt;

    return loudnessOf (sum / (double) count);
}

std::optional<double> GatedLoudness::loudnessRange (const std::vector<double>& sliceEnergies)
{
    const auto blocks = gatedBlocks (sliceEnergies, slicesPerShortTermBlock, slicesPerShortTermStep);

    if (blocks.empty())
        return std::nullopt;

    const auto mean = std::accumulate (blocks.begin(), blocks.end(), 0.0) / (double) blocks.size();
    const auto relativeGate = mean * std::pow (10.0, rangeRelativeGateLu / 10.0);

    std::vector<double> kept;
    kept.reserve (blocks.size());
    std::copy_if (blocks.begin(), blocks.end(), std::back_inserter (kept),
                  [relativeGate] (double energy) { return energy >= relativeGate; });

    if (kept.empty())
        return std::nullopt;

    std::sort (kept.begin(), kept.end());

    // libebur128's percentiles: the nearest rank, rounded half up.
    const auto rankOf = [&kept] (double percentile)
    {
        // Example: 11 kept blocks give rank 10 * 0.95 + 0.5 = 10 for the high end and 10 * 0.1 +
        // 0.5 = 1.5, truncated to 1, for the low end.
        return (std::size_t) ((double) (kept.size() - 1) * percentile + 0.5);
    };

    return loudnessOf (kept[rankOf (rangeHighPercentile)]) - loudnessOf (kept[rankOf (rangeLowPercentile)]);
}
