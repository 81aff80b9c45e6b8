#include "Signals.h"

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
}
