#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace testsignals
{
    /** Linear amplitude of a peak level in dBFS. */
    inline double amplitudeOf (double dbfs)   { return std::pow (10.0, dbfs / 20.0); }

    /** One section of a test signal: a sine of the given peak level per channel. */
    struct Section
    {
        double seconds;
        std::vector<double> channelDbfs;   // one peak level per channel; -inf or < -200 = silent
        double frequency = 1000.0;
        double phaseDegrees = 0.0;
    };

    /** Interleaved float samples of consecutive sections, phase-continuous across them. */
    std::vector<float> makeSines (const std::vector<Section>& sections, int sampleRate);

    /** Interleaved float samples of a sine of the given peak level on every channel. */
    std::vector<float> makeSine (double seconds, double dbfs, int channels, int sampleRate,
                                 double frequency = 1000.0);
}
