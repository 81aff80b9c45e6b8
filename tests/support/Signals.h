#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testsignals
{
    /** Linear amplitude of a peak level in dBFS. */
    inline double amplitudeOf (double dbfs)   { return std::pow (10.0, dbfs / 20.0); }

    /** Peak level of silent sections. */
    constexpr double silent = -300.0;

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

    /** Silence, a 1 kHz sine burst of the given length and peak level on every channel, silence. */
    std::vector<float> makeBurst (std::size_t framesBefore, double seconds, double dbfs, double secondsAfter,
                                  int channels, int sampleRate);

    /** One section of noise: the peak level of each channel's uniform white noise. */
    struct NoiseSection
    {
        double seconds;
        std::vector<double> channelDbfs;   // < -200 = silent
    };

    /** Interleaved white noise, the same for the same seed. */
    std::vector<float> makeNoise (const std::vector<NoiseSection>& sections, int sampleRate, unsigned int seed);

    /** A reference signal of the EBU loudness test sets, under the EBU's name ("3341_5"). */
    struct ReferenceSignal
    {
        std::string name;
        unsigned int channels;
        std::function<std::vector<float>()> make;
    };

    /** The EBU Tech 3341 and Tech 3342 signals the tests measure, at the given rate. */
    std::vector<ReferenceSignal> ebuReferenceSignals (int sampleRate);
}
