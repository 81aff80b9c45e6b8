#include "Signals.h"

#include <cstdint>

namespace testsignals
{
    std::vector<float> makeSines (const std::vector<Section>& sections, int sampleRate)
    {
        std::vector<float> out;
        std::size_t n = 0;

        for (const auto& s : sections)
        {
            const auto channels = s.channelDbfs.size();
            const auto frames = (std::size_t) std::llround (s.seconds * sampleRate);
            const double phase = s.phaseDegrees * M_PI / 180.0;

            for (std::size_t i = 0; i < frames; ++i, ++n)
            {
                const double v = std::sin (2.0 * M_PI * s.frequency * (double) n / sampleRate + phase);

                for (std::size_t c = 0; c < channels; ++c)
                    out.push_back (s.channelDbfs[c] < -200.0 ? 0.0f
                                                              : (float) (amplitudeOf (s.channelDbfs[c]) * v));
            }
        }

        return out;
    }

    std::vector<float> makeSine (double seconds, double dbfs, int channels, int sampleRate, double frequency)
    {
        Section s { seconds, std::vector<double> ((std::size_t) channels, dbfs), frequency };
        return makeSines ({ s }, sampleRate);
    }

    std::vector<float> makeBurst (std::size_t framesBefore, double seconds, double dbfs, double secondsAfter,
                                  int channels, int sampleRate)
    {
        const auto levels = [channels] (double level) { return std::vector<double> ((std::size_t) channels, level); };

        return makeSines ({ { (double) framesBefore / sampleRate, levels (silent) },
                            { seconds, levels (dbfs) },
                            { secondsAfter, levels (silent) } }, sampleRate);
    }

    std::vector<float> makeNoise (const std::vector<NoiseSection>& sections, int sampleRate, unsigned int seed)
    {
        std::vector<float> out;
        std::uint32_t state = seed;

        auto nextUniform = [&state]
        {
            state = state * 1664525u + 1013904223u;
            return (double) state / 2147483648.0 - 1.0;
        };

        for (const auto& s : sections)
        {
            const auto frames = (std::size_t) std::llround (s.seconds * sampleRate);

            for (std::size_t i = 0; i < frames; ++i)
                for (auto level : s.channelDbfs)
                {
                    const auto v = nextUniform();
                    out.push_back (level < -200.0 ? 0.0f : (float) (amplitudeOf (level) * v));
                }
        }

        return out;
    }

    namespace
    {
        Section stereo (double seconds, double dbfs)   { return { seconds, { dbfs, dbfs } }; }

        std::vector<float> withFades (std::vector<float> s, unsigned int channels, int sampleRate)
        {
            const auto fadeFrames = (std::size_t) (0.010 * sampleRate);
            const auto total = s.size() / channels;

            for (std::size_t i = 0; i < fadeFrames; ++i)
                for (unsigned int c = 0; c < channels; ++c)
                {
                    const auto gain = (float) i / (float) fadeFrames;
                    s[i * channels + c] *= gain;
                    s[(total - 1 - i) * channels + c] *= gain;
                }

            return s;
        }

        std::vector<float> truePeakSine (double frequency, double phaseDegrees, double amplitude, int sampleRate)
        {
            const auto level = 20.0 * std::log10 (amplitude);
            Section s { 3.0, { level, level }, frequency, phaseDegrees };
            return withFades (makeSines ({ s }, sampleRate), 2, sampleRate);
        }

        std::vector<float> repeated (const std::vector<Section>& pattern, int times, int sampleRate)
        {
            std::vector<Section> all;

            for (int i = 0; i < times; ++i)
                all.insert (all.end(), pattern.begin(), pattern.end());

            return makeSines (all, sampleRate);
        }
    }

    std::vector<ReferenceSignal> ebuReferenceSignals (int sampleRate)
    {
        const auto r = sampleRate;
        auto sines = [r] (std::vector<Section> s) { return [s, r] { return makeSines (s, r); }; };
        auto truePeak = [r] (double frequency, double phase, double amplitude)
        {
            return [=] { return truePeakSine (frequency, phase, amplitude, r); };
        };

        return {
            { "3341_1", 2, sines ({ stereo (20, -23) }) },
            { "3341_2", 2, sines ({ stereo (20, -33) }) },
            { "3341_3", 2, sines ({ stereo (10, -36), stereo (60, -23), stereo (10, -36) }) },
            { "3341_4", 2, sines ({ stereo (10, -72), stereo (10, -36), stereo (60, -23), stereo (10, -36), stereo (10, -72) }) },
            { "3341_5", 2, sines ({ stereo (20, -26), stereo (20.1, -20), stereo (20, -26) }) },
            { "3341_6", 6, sines ({ { 20, { -28, -28, -24, silent, -30, -30 } } }) },
            { "3341_9", 2, [r] { return repeated ({ stereo (1.34, -20), stereo (1.66, -30) }, 5, r); } },
            { "3341_12", 2, [r] { return repeated ({ stereo (0.18, -20), stereo (0.22, -30) }, 25, r); } },
            { "3341_15", 2, truePeak (r / 4.0, 0.0, 0.5) },
            { "3341_16", 2, truePeak (r / 4.0, 45.0, 0.5) },
            { "3341_17", 2, truePeak (r / 6.0, 60.0, 0.5) },
            { "3341_18", 2, truePeak (r / 8.0, 67.5, 0.5) },
            { "3341_19", 2, truePeak (r / 4.0, 45.0, 1.41) },
            { "3342_1", 2, sines ({ stereo (20, -20), stereo (20, -30) }) },
            { "3342_2", 2, sines ({ stereo (20, -20), stereo (20, -15) }) },
            { "3342_3", 2, sines ({ stereo (20, -40), stereo (20, -20) }) },
            { "3342_4", 2, sines ({ stereo (20, -50), stereo (20, -35), stereo (20, -20), stereo (20, -35), stereo (20, -50) }) },
        };
    }
}
