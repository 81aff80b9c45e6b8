// Integrated loudness and loudness range computed again from 100-ms slice energies, against
// libebur128 itself fed the same audio (without its histogram mode).

#include <gtest/gtest.h>

#include "metering/GatedLoudness.h"
#include "support/Signals.h"
#include "support/SliceEnergies.h"

#include <ebur128.h>

#include <cmath>
#include <memory>
#include <optional>

namespace
{
    constexpr int rate = 48000;
    constexpr double agreement = 0.01;   // LU

    struct LibraryReadings
    {
        std::optional<double> integrated, range;
    };

    /** What libebur128 measures of the audio: no value where it reports silence or no blocks. */
    LibraryReadings measureWithLibrary (const std::vector<float>& samples, unsigned int channels)
    {
        std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
            ebur128_init (channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA),
            [] (ebur128_state* s) { ebur128_destroy (&s); });

        EXPECT_EQ (EBUR128_SUCCESS, ebur128_add_frames_float (state.get(), samples.data(), samples.size() / channels));

        double integrated = 0.0, range = 0.0;
        EXPECT_EQ (EBUR128_SUCCESS, ebur128_loudness_global (state.get(), &integrated));
        EXPECT_EQ (EBUR128_SUCCESS, ebur128_loudness_range (state.get(), &range));

        LibraryReadings readings;

        if (std::isfinite (integrated))
            readings.integrated = integrated;

        // The library reports 0 LU when no short-term block passes; a real range of 0 needs blocks.
        readings.range = range;
        return readings;
    }

    void expectAgreement (const std::vector<float>& samples, unsigned int channels, const std::string& what)
    {
        SCOPED_TRACE (what);
        const auto library = measureWithLibrary (samples, channels);
        const auto slices = testsupport::sliceEnergiesOf (samples, (int) channels, rate);

        const auto integrated = GatedLoudness::integrated (slices);
        ASSERT_EQ (library.integrated.has_value(), integrated.has_value());

        if (integrated)
            EXPECT_NEAR (*library.integrated, *integrated, agreement);

        const auto range = GatedLoudness::loudnessRange (slices);

        if (range)
            EXPECT_NEAR (*library.range, *range, agreement);
        else
            EXPECT_EQ (0.0, *library.range);
    }

    std::vector<float> partOf (const std::vector<float>& samples, unsigned int channels, double fromSeconds, double toSeconds)
    {
        const auto first = (std::size_t) (fromSeconds * rate) * channels;
        const auto last = std::min (samples.size(), (std::size_t) (toSeconds * rate) * channels);
        return { samples.begin() + (std::ptrdiff_t) first, samples.begin() + (std::ptrdiff_t) last };
    }
}

TEST (GatedLoudness, AgreesWithTheLibraryOnTheReferenceSignals)
{
    const auto signals = testsignals::ebuReferenceSignals (rate);
    ASSERT_FALSE (signals.empty());

    for (const auto& signal : signals)
        expectAgreement (signal.make(), signal.channels, signal.name);
}

// The log keeps the slices a second; a report computes any span of them afresh. A span that
// starts on a slice boundary measures as the same audio fed to a fresh library would.
TEST (GatedLoudness, AgreesWithTheLibraryOnSpansOfASignal)
{
    const struct { double from, to; } spans[] = { { 0, 100 }, { 20, 80 }, { 10.5, 33.7 }, { 45, 100 }, { 0, 2.9 }, { 0, 0.3 } };

    for (const auto& signal : testsignals::ebuReferenceSignals (rate))
    {
        if (signal.name != "3342_4")
            continue;

        const auto samples = signal.make();
        const auto slices = testsupport::sliceEnergiesOf (samples, (int) signal.channels, rate);

        for (const auto& span : spans)
        {
            const auto part = partOf (samples, signal.channels, span.from, span.to);
            const auto library = measureWithLibrary (part, signal.channels);
            const auto first = (std::size_t) std::lround (span.from * 10);
            const auto last = std::min (slices.size(), (std::size_t) (span.to * 10));
            const std::vector<double> sliceSpan (slices.begin() + (std::ptrdiff_t) first, slices.begin() + (std::ptrdiff_t) last);

            SCOPED_TRACE (std::to_string (span.from) + " to " + std::to_string (span.to));
            const auto integrated = GatedLoudness::integrated (sliceSpan);
            ASSERT_EQ (library.integrated.has_value(), integrated.has_value());

            if (integrated)
                EXPECT_NEAR (*library.integrated, *integrated, agreement);

            EXPECT_NEAR (*library.range, GatedLoudness::loudnessRange (sliceSpan).value_or (0.0), agreement);
        }
    }
}

TEST (GatedLoudness, NoiseSectionsAgreeWithTheLibrary)
{
    const auto samples = testsignals::makeNoise ({ { 7.3, { -20, -26 } }, { 12.1, { -41, -38 } }, { 9.0, { -30, -30 } },
                                                   { 4.0, { -90, -90 } }, { 11.0, { -12, -18 } } }, rate, 7);
    expectAgreement (samples, 2, "noise");
}

// A level that changes every 1.3 s, over a range of 25 LU: where each 3-s block starts and how
// far the blocks step decide which levels it mixes, so the range shows any other grid.
TEST (GatedLoudness, ALevelThatChangesEverySecondAgreesWithTheLibrary)
{
    constexpr double levels[] = { -20, -31, -24, -38, -27, -22, -35, -29, -44, -25, -33, -21, -40, -26, -30 };
    std::vector<testsignals::Section> sections;

    for (int repeat = 0; repeat < 4; ++repeat)
        for (const auto level : levels)
            sections.push_back ({ 1.3, { level, level } });

    expectAgreement (testsignals::makeSines (sections, rate), 2, "steps");

    // A ramp of 0.25 dB a second for 100 s: every short-term block has a level of its own, so
    // the percentiles pick out single blocks.
    std::vector<testsignals::Section> ramp;

    for (int second = 0; second < 100; ++second)
        ramp.push_back ({ 1.0, { -40.0 + 0.25 * second, -40.0 + 0.25 * second } });

    expectAgreement (testsignals::makeSines (ramp, rate), 2, "ramp");
}

TEST (GatedLoudness, HasNoValueWhenNoBlockPasses)
{
    const struct { const char* what; std::vector<double> slices; } cases[] = {
        { "nothing", {} },
        { "three slices", std::vector<double> (3, 1.0) },
        { "silence", std::vector<double> (600, 0.0) },
        { "under the absolute gate", std::vector<double> (600, GatedLoudness::energyOf (-70.5)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (GatedLoudness::integrated (c.slices).has_value());
        EXPECT_FALSE (GatedLoudness::loudnessRange (c.slices).has_value());
    }

    // Four slices make one gating block but no short-term block.
    const std::vector<double> four (4, GatedLoudness::energyOf (-23.0));
    EXPECT_NEAR (-23.0, GatedLoudness::integrated (four).value_or (0.0), 1e-9);
    EXPECT_FALSE (GatedLoudness::loudnessRange (four).has_value());
}

TEST (GatedLoudness, TheRelativeGateLeavesQuietBlocksOut)
{
    // 10 s at -23 and 10 s at -40: the quiet blocks are more than 10 LU under the mean and do
    // not count; the three blocks that straddle the step do.
    const auto loud = GatedLoudness::energyOf (-23.0), quiet = GatedLoudness::energyOf (-40.0);
    std::vector<double> slices (100, loud);
    slices.insert (slices.end(), 100, quiet);

    const auto straddling = (3 * loud + quiet) / 4 + (2 * loud + 2 * quiet) / 4 + (loud + 3 * quiet) / 4;
    const auto expected = GatedLoudness::loudnessOf ((97 * loud + straddling) / 100);
    EXPECT_NEAR (expected, GatedLoudness::integrated (slices).value_or (0.0), 1e-9);
}
