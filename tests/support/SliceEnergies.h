#pragma once

#include "metering/ChannelLayout.h"
#include "metering/KWeightingFilter.h"

#include <vector>

namespace testsupport
{
    /** The 100-ms slice energies of interleaved audio, measured from its first frame with the
        engine's K-weighting and the standard layout's channel weights: what the loudness log
        keeps of it. A trailing part slice is left out. */
    inline std::vector<double> sliceEnergiesOf (const std::vector<float>& samples, int channels, int sampleRate)
    {
        constexpr int slicesPerSecond = 10;
        const auto framesPerSlice = (std::size_t) (sampleRate / slicesPerSecond);
        const auto weights = ChannelLayout::standardFor (channels).weights();
        std::vector<KWeightingFilter> filters ((std::size_t) channels);

        for (auto& filter : filters)
            filter.prepare (sampleRate);

        std::vector<double> energies;
        const auto frames = samples.size() / (std::size_t) channels;

        for (std::size_t start = 0; start + framesPerSlice <= frames; start += framesPerSlice)
        {
            double energy = 0.0;

            for (std::size_t c = 0; c < (std::size_t) channels; ++c)
                energy += weights[c] * filters[c].sumOfSquares (samples.data() + start * (std::size_t) channels + c,
                                                                framesPerSlice, (std::size_t) channels);

            energies.push_back (energy / (double) framesPerSlice);
        }

        return energies;
    }
}
