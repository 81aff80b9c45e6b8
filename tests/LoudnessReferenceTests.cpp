// EBU Tech 3341 and Tech 3342 reference signals, fed to the engine both the way a device feeds it
// (analyseBlock in device-sized blocks) and the way a stream does (pushSamples, then
// drainAndAnalyse one 30 Hz tick at a time).

#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/Signals.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace
{
    constexpr int rate = 48000;
    constexpr double silent = -300.0;

    using testsignals::Section;

    Section stereo (double seconds, double dbfs)   { return { seconds, { dbfs, dbfs } }; }

    struct Expectation
    {
        std::optional<double> momentary, shortTerm, integrated, range, truePeak;
        double steadyAfterSeconds = -1.0;   // M or S checked after every block from then on
    };

    struct ReferenceCase
    {
        std::string name;
        std::function<std::vector<float>()> signal;
        unsigned int channels;
        Expectation expected;
    };

    std::vector<float> withFades (std::vector<float> s, unsigned int channels)
    {
        const auto fadeFrames = (std::size_t) (0.010 * rate);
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

    std::vector<float> truePeakSine (double frequency, double phaseDegrees, double amplitude)
    {
        Section s { 3.0, { 20.0 * std::log10 (amplitude), 20.0 * std::log10 (amplitude) }, frequency, phaseDegrees };
        return withFades (testsignals::makeSines ({ s }, rate), 2);
    }

    std::vector<float> repeated (const std::vector<Section>& pattern, int times)
    {
        std::vector<Section> all;

        for (int i = 0; i < times; ++i)
            all.insert (all.end(), pattern.begin(), pattern.end());

        return testsignals::makeSines (all, rate);
    }

    std::vector<ReferenceCase> referenceCases()
    {
        auto sines = [] (std::vector<Section> s) { return [s] { return testsignals::makeSines (s, rate); }; };
        Expectation steadyMSI { -23.0, -23.0, -23.0 };
        Expectation steadyMSI33 { -33.0, -33.0, -33.0 };

        return {
            { "3341_1", sines ({ stereo (20, -23) }), 2, steadyMSI },
            { "3341_2", sines ({ stereo (20, -33) }), 2, steadyMSI33 },
            { "3341_3", sines ({ stereo (10, -36), stereo (60, -23), stereo (10, -36) }), 2, { {}, {}, -23.0 } },
            { "3341_4", sines ({ stereo (10, -72), stereo (10, -36), stereo (60, -23), stereo (10, -36), stereo (10, -72) }), 2,
              { {}, {}, -23.0 } },
            { "3341_5", sines ({ stereo (20, -26), stereo (20.1, -20), stereo (20, -26) }), 2, { {}, {}, -23.0 } },
            { "3341_6", sines ({ { 20, { -28, -28, -24, silent, -30, -30 } } }), 6, { {}, {}, -23.0 } },
            { "3341_9", [] { return repeated ({ stereo (1.34, -20), stereo (1.66, -30) }, 5); }, 2,
              { {}, -23.0, {}, {}, {}, 3.0 } },
            { "3341_12", [] { return repeated ({ stereo (0.18, -20), stereo (0.22, -30) }, 25); }, 2,
              { -23.0, {}, {}, {}, {}, 1.0 } },
            { "3341_15", [] { return truePeakSine (rate / 4.0, 0.0, 0.5); }, 2, { {}, {}, {}, {}, -6.0 } },
            { "3341_16", [] { return truePeakSine (rate / 4.0, 45.0, 0.5); }, 2, { {}, {}, {}, {}, -6.0 } },
            { "3341_17", [] { return truePeakSine (rate / 6.0, 60.0, 0.5); }, 2, { {}, {}, {}, {}, -6.0 } },
            { "3341_18", [] { return truePeakSine (rate / 8.0, 67.5, 0.5); }, 2, { {}, {}, {}, {}, -6.0 } },
            { "3341_19", [] { return truePeakSine (rate / 4.0, 45.0, 1.41); }, 2, { {}, {}, {}, {}, 3.0 } },
            { "3342_1", sines ({ stereo (20, -20), stereo (20, -30) }), 2, { {}, {}, {}, 10.0 } },
            { "3342_2", sines ({ stereo (20, -20), stereo (20, -15) }), 2, { {}, {}, {}, 5.0 } },
            { "3342_3", sines ({ stereo (20, -40), stereo (20, -20) }), 2, { {}, {}, {}, 20.0 } },
            { "3342_4", sines ({ stereo (20, -50), stereo (20, -35), stereo (20, -20), stereo (20, -35), stereo (20, -50) }), 2,
              { {}, {}, {}, 15.0 } },
        };
    }

    enum class Path { deviceBlocks, streamTicks };

    /** Feeds the whole signal; calls onBlock (seconds fed so far) after every analysis pass. */
    void feed (LoudnessEngine& e, const std::vector<float>& signal, unsigned int channels, Path path,
               const std::function<void (double)>& onBlock)
    {
        const std::size_t total = signal.size() / channels;
        const std::size_t block = path == Path::deviceBlocks ? 512 : (std::size_t) (rate / 30);

        for (std::size_t f = 0; f < total; f += block)
        {
            const auto n = std::min (block, total - f);

            if (path == Path::deviceBlocks)
            {
                e.analyseBlock (signal.data() + f * channels, n);
            }
            else
            {
                e.pushSamples (signal.data() + f * channels, n);
                ASSERT_EQ (e.drainAndAnalyse (block), n);
            }

            onBlock ((double) (f + n) / rate);
        }
    }

    class LoudnessReference : public ::testing::TestWithParam<std::tuple<ReferenceCase, Path>> {};
}

TEST_P (LoudnessReference, MeetsTheEbuTolerances)
{
    const auto& [c, path] = GetParam();
    const auto signal = c.signal();
    const auto& x = c.expected;

    LoudnessEngine e;
    ASSERT_TRUE (e.prepare (rate, c.channels));

    int steadyChecks = 0;
    feed (e, signal, c.channels, path, [&] (double seconds)
    {
        if (x.steadyAfterSeconds < 0.0 || seconds < x.steadyAfterSeconds + 0.05)
            return;

        ++steadyChecks;

        if (x.momentary)
            ASSERT_NEAR (e.momentary.load(), *x.momentary, 0.1) << "at " << seconds << " s";

        if (x.shortTerm)
            ASSERT_NEAR (e.shortTerm.load(), *x.shortTerm, 0.1) << "at " << seconds << " s";
    });

    if (x.steadyAfterSeconds >= 0.0)
        EXPECT_GT (steadyChecks, 10);
    else if (x.momentary)
        EXPECT_NEAR (e.momentary.load(), *x.momentary, 0.1);

    if (x.steadyAfterSeconds < 0.0 && x.shortTerm)
        EXPECT_NEAR (e.shortTerm.load(), *x.shortTerm, 0.1);

    if (x.integrated)
        EXPECT_NEAR (e.integrated.load(), *x.integrated, 0.1);

    if (x.range)
        EXPECT_NEAR (e.loudnessRange.load(), *x.range, 1.0);

    if (x.truePeak)
    {
        EXPECT_LE (e.truePeak.load(), *x.truePeak + 0.2);
        EXPECT_GE (e.truePeak.load(), *x.truePeak - 0.4);
    }
}

INSTANTIATE_TEST_SUITE_P (Ebu, LoudnessReference,
                          ::testing::Combine (::testing::ValuesIn (referenceCases()),
                                              ::testing::Values (Path::deviceBlocks, Path::streamTicks)),
                          [] (const auto& info)
                          {
                              return std::get<0> (info.param).name
                                   + (std::get<1> (info.param) == Path::deviceBlocks ? "_device" : "_stream");
                          });
