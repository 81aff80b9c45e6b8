// The engine's readings against libebur128's own getters on the same audio, and against
// themselves when the same audio arrives in blocks of other sizes. Maxima are checked against the
// greatest momentary and short-term loudness over every window position.

#include <gtest/gtest.h>

#include <ebur128.h>

#include "metering/LoudnessEngine.h"
#include "support/EngineReadings.h"
#include "support/LibraryMeter.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    // Start value for every maximum; a reading replaces it only when greater.
    constexpr double floorLevel = -70.0;
    constexpr double sameReading = 0.01;   // dB between readings of the same audio
    constexpr double nearMaximum = 0.05;   // dB between a maximum and the greatest window
    using Reading = double (LibraryMeter::*)() const;

    /** The greatest reading over the window ends in (centre - reach, centre + reach], one sample apart. */
    double greatestAround (const std::vector<float>& signal, unsigned int channels, std::size_t centre,
                           std::size_t reach, Reading reading)
    {
        // Frames, not samples: signal holds one interleaved value per channel for each frame.
        const auto total = signal.size() / channels;
        const auto from = centre > reach ? centre - reach : 0;
        // The meter first takes every frame before from, then one frame at a time; e.g. centre
        // 4800 and reach 480 feed 4320 frames, then read after each of the next 960, so window
        // ends run from 4321 to 5280, clamped at the signal's end.
        const auto to = std::min (total, centre + reach);
        LibraryMeter meter (rate, channels);
        meter.add (signal.data(), from);
        double greatest = floorLevel;

        for (auto end = from; end < to; ++end)
        {
            meter.add (signal.data() + end * channels, 1);
            // Calls the given getter through the member pointer, so one loop serves both momentary
            // and short-term.
            greatest = std::max (greatest, (meter.*reading)());
        }

        return greatest;
    }

    struct Maxima { double momentary = floorLevel, shortTerm = floorLevel; };

    /** The true sliding-window maxima by libebur128: read every 10 ms, then at every sample
        around the greatest 10-ms reading. */
    Maxima slidingMaxima (const std::vector<float>& signal, unsigned int channels)
    {
        // 480 frames, 10 ms at 48 kHz; it is also the reach of the fine search.
        constexpr std::size_t step = rate / 100;
        const auto total = signal.size() / channels;
        LibraryMeter meter (rate, channels);
        Maxima coarse;
        std::size_t momentaryAt = 0, shortTermAt = 0;

        for (std::size_t done = 0; done < total;)
        {
            const auto n = std::min (step, total - done);
            meter.add (signal.data() + done * channels, n);
            done += n;

            // The strict comparison keeps the earliest of equal readings; the position stored is
            // the frame count after this step, which is the window's end.
            if (meter.momentary() > coarse.momentary)
                coarse.momentary = meter.momentary(), momentaryAt = done;

            if (meter.shortTerm() > coarse.shortTerm)
                coarse.shortTerm = meter.shortTerm(), shortTermAt = done;
        }

        // The fine search assumes the true maximum ends within one step of the best coarse
        // reading, and reads the window at every sample there.
        return { greatestAround (signal, channels, momentaryAt, step, &LibraryMeter::momentary),
                 greatestAround (signal, channels, shortTermAt, step, &LibraryMeter::shortTerm) };
    }

    struct Feed { std::size_t block; };

    std::string describe (const Feed& f)
    {
        return std::to_string (f.block) + "-frame blocks";
    }

    struct Readings { double momentary, shortTerm, integrated, range, truePeak; };

    Readings readingsOf (const LoudnessEngine& e)
    {
        const auto r = e.getReadings();
        return { levelOf (r.momentary), levelOf (r.shortTerm), levelOf (r.integrated), r.loudnessRange.value_or (0.0),
                 levelOf (r.truePeak) };
    }

    struct Run
    {
        std::vector<Readings> checkpoints;   // at every common multiple of the block sizes, and at the end
        Maxima maxima;
    };

    const Feed feeds[] = {
        { 32 }, { 64 }, { 480 }, { 512 }, { 1024 }, { 1600 }, { 4096 },
    };

    // For the sizes in feeds, 32, 64, 480, 512, 1024, 1600 and 4096, the least common multiple is
    // 2^12 × 3 × 25 = 307200 frames, 6.4 s at 48 kHz: the first frame where every feed has ended a
    // block.
    std::size_t commonBlockMultiple()
    {
        std::size_t multiple = 1;

        for (const auto& f : feeds)
            multiple = std::lcm (multiple, f.block);

        return multiple;
    }

    Run feedEngine (const std::vector<float>& signal, unsigned int channels, const Feed& feed)
    {
        const auto total = signal.size() / channels;
        const auto checkpoint = commonBlockMultiple();
        LoudnessEngine e;
        // EXPECT rather than ASSERT because a fatal gtest assertion can only be used in a function
        // returning void.
        EXPECT_TRUE (e.prepare (rate, channels));
        Run run;

        for (std::size_t done = 0; done < total;)
        {
            const auto n = std::min (feed.block, total - done);
            e.analyseBlock (signal.data() + done * channels, n);
            done += n;

            // Every feed's block divides the checkpoint, so each run lands exactly on the same
            // checkpoints and on the end, giving equal counts to compare.
            if (done % checkpoint == 0 || done == total)
                run.checkpoints.push_back (readingsOf (e));
        }

        // The maxima are read once, after the whole signal.
        run.maxima = { levelOf (e.getReadings().maxMomentary), levelOf (e.getReadings().maxShortTerm) };
        return run;
    }

    void expectSameReadings (const Readings& a, const Readings& b)
    {
        EXPECT_NEAR (a.momentary, b.momentary, sameReading) << "momentary";
        EXPECT_NEAR (a.shortTerm, b.shortTerm, sameReading) << "short-term";
        EXPECT_NEAR (a.integrated, b.integrated, sameReading) << "integrated";
        EXPECT_NEAR (a.range, b.range, sameReading) << "loudness range";
        EXPECT_NEAR (a.truePeak, b.truePeak, sameReading) << "true peak";
    }

    struct SignalCase
    {
        std::string name;
        unsigned int channels;
        std::function<std::vector<float>()> make;
    };

    std::vector<SignalCase> blockSizeCases()
    {
        struct Burst { std::size_t offset; double seconds, dbfs; };
        // Offsets put burst starts at odd frames relative to the block sizes, e.g. 31999 is one
        // frame before 32000, a multiple of 32; the 3-s bursts fill a short-term window, the 0.4-s
        // ones only a momentary one.
        const Burst bursts[] = { { 0, 0.4, -20.0 }, { 1, 0.4, -20.0 }, { 12345, 0.4, -20.0 }, { 31999, 0.4, -20.0 },
                                 { 47123, 0.4, -14.0 }, { 7, 3.0, -20.0 }, { 25000, 3.0, -20.0 }, { 40001, 3.0, -31.0 } };
        std::vector<SignalCase> cases;

        // Names like "burst400ms_at_12345" become the parameter names below, so they keep to
        // letters, digits and underscores.
        for (const auto& b : bursts)
            cases.push_back ({ "burst" + std::to_string ((int) (b.seconds * 1000)) + "ms_at_" + std::to_string (b.offset),
                               2, [b] { return testsignals::makeBurst (b.offset, b.seconds, b.dbfs, 1.0, 2, rate); } });

        // rfind at position 0 is a starts-with test: only reference signals whose names begin with
        // 3341_ are kept.
        for (const auto& s : testsignals::ebuReferenceSignals (rate))
            if (s.name.rfind ("3341_", 0) == 0)
                cases.push_back ({ s.name, s.channels, s.make });

        return cases;
    }

    // 144000 frames, the 3-s short-term window at 48 kHz.
    constexpr std::size_t shortTermWindowFrames = 3 * rate;

    class LoudnessBlockSize : public ::testing::TestWithParam<SignalCase> {};
}

TEST_P (LoudnessBlockSize, ReadingsAreTheSameAndMaximaMeetTheGreatestWindow)
{
    const auto& c = GetParam();
    const auto signal = c.make();
    // The library's maxima depend only on the signal, so they are computed once per case rather
    // than once per feed.
    const auto truth = slidingMaxima (signal, c.channels);
    // The 32-frame feed is the reference; the loop below also compares it with itself.
    const auto first = feedEngine (signal, c.channels, feeds[0]);

    for (const auto& feed : feeds)
    {
        SCOPED_TRACE (describe (feed));
        const auto run = feedEngine (signal, c.channels, feed);
        // Fatal on a mismatch, since the checkpoint loop indexes both vectors with the same index.
        ASSERT_EQ (run.checkpoints.size(), first.checkpoints.size());

        for (std::size_t i = 0; i < run.checkpoints.size(); ++i)
        {
            SCOPED_TRACE ("checkpoint " + std::to_string (i));
            expectSameReadings (run.checkpoints[i], first.checkpoints[i]);
        }

        EXPECT_NEAR (run.maxima.momentary, truth.momentary, nearMaximum) << "max momentary";

        // Short-term loudness has no value before a whole window of 3 s was measured, and so
        // neither has its maximum: a shorter signal reads empty (the floor here).
        if (signal.size() / c.channels >= shortTermWindowFrames)
            EXPECT_NEAR (run.maxima.shortTerm, truth.shortTerm, nearMaximum) << "max short-term";
        else
            EXPECT_EQ (run.maxima.shortTerm, LoudnessEngine::floorLevel) << "max short-term of a signal shorter than its window";
    }
}

INSTANTIATE_TEST_SUITE_P (Signals, LoudnessBlockSize, ::testing::ValuesIn (blockSizeCases()),
                          [] (const auto& testCase) { return testCase.param.name; });

namespace
{
    struct AgreementCase
    {
        std::string name;
        int sampleRate;
        unsigned int channels;
        std::function<std::vector<float> (int)> make;
    };

    std::vector<testsignals::NoiseSection> levelSteps (std::vector<double> perChannel)
    {
        // Each section moves all channel levels by the same offset, keeping the balance between
        // channels.
        auto scaled = [&perChannel] (double offset)
        {
            std::vector<double> levels;

            for (auto l : perChannel)
                levels.push_back (l + offset);

            return levels;
        };

        // Six sections of 2, 1, 3, 2, 2.5 and 3.5 s, 14 s in all, at offsets 0, -400, -15, +10,
        // -52 and -5 dB; e.g. { -20, -26 } becomes { -420, -426 } in the second section.
        return { { 2.0, scaled (0.0) }, { 1.0, scaled (-400.0) }, { 3.0, scaled (-15.0) },
                 { 2.0, scaled (10.0) }, { 2.5, scaled (-52.0) }, { 3.5, scaled (-5.0) } };
    }

    auto noise (std::vector<double> perChannel, unsigned int seed)
    {
        // perChannel and seed are captured by value so the returned maker stays valid after noise
        // returns; the signal is built only when it is called with a rate.
        return [perChannel, seed] (int sampleRate)
        {
            return testsignals::makeNoise (levelSteps (perChannel), sampleRate, seed);
        };
    }

    auto reference (const std::string& name)
    {
        return [name] (int sampleRate)
        {
            for (const auto& s : testsignals::ebuReferenceSignals (sampleRate))
                if (s.name == name)
                    return s.make();

            // An unknown name yields an empty signal, which then fails the case through its
            // minimum check counts.
            return std::vector<float>();
        };
    }

    std::vector<AgreementCase> agreementCases()
    {
        return {
            { "stereo_48000", 48000, 2, noise ({ -20.0, -26.0 }, 1) },
            { "stereo_44100", 44100, 2, noise ({ -18.0, -18.0 }, 2) },
            { "mono_32000", 32000, 1, noise ({ -20.0 }, 3) },
            { "stereo_11025", 11025, 2, noise ({ -24.0, -20.0 }, 4) },
            { "stereo_8000", 8000, 2, noise ({ -20.0, -30.0 }, 5) },
            { "five_one_96000", 96000, 6, noise ({ -30.0, -28.0, -26.0, -10.0, -32.0, -24.0 }, 6) },
            { "eight_channels_48000", 48000, 8, noise ({ -30.0, -30.0, -30.0, -30.0, -30.0, -30.0, -6.0, -6.0 }, 7) },
            { "stereo_192000", 192000, 2, noise ({ -22.0, -22.0 }, 8) },
            { "3341_4", 48000, 2, reference ("3341_4") },
            { "3341_12", 48000, 2, reference ("3341_12") },
        };
    }

    class LoudnessAgreement : public ::testing::TestWithParam<AgreementCase> {};

    // Sizes are used in turn, wrapping around, so pieces mix single frames, odd lengths and whole
    // blocks.
    constexpr std::size_t pieceSizes[] = { 1, 37, 480, 1023, 4096, 3000, 96 };
}

TEST_P (LoudnessAgreement, ReadingsMatchTheLibraryGetters)
{
    // Pieces of uneven sizes, cut where libebur128 completes a 100-ms block (momentary,
    // short-term and integrated are compared there) and where the engine refreshes the
    // loudness range and true peak (compared there).
    const auto& c = GetParam();
    const auto signal = c.make (c.sampleRate);
    const auto total = signal.size() / c.channels;
    // Rounds to the nearest frame: 44100 gives 4410, and 11025 gives 11030 / 10 = 1103.
    const auto blockFrames = (std::size_t) (c.sampleRate + 5) / 10;
    const auto slowFrames = (std::size_t) LoudnessEngine::slowReadingFrames;

    LoudnessEngine e;
    ASSERT_TRUE (e.prepare (c.sampleRate, c.channels));
    LibraryMeter library (c.sampleRate, c.channels);
    int blockChecks = 0, slowChecks = 0;

    for (std::size_t done = 0, piece = 0; done < total; ++piece)
    {
        // The nearer of the next 100-ms boundary and the next slow-reading boundary; e.g. at 48
        // kHz with done = 4000, the block boundary is 4800.
        const auto nextStop = std::min ((done / blockFrames + 1) * blockFrames, (done / slowFrames + 1) * slowFrames);
        // No piece crosses a stop, so done lands exactly on each boundary and the checks below
        // fire there.
        const auto n = std::min ({ pieceSizes[piece % std::size (pieceSizes)], nextStop - done, total - done });
        e.analyseBlock (signal.data() + done * c.channels, n);
        library.add (signal.data() + done * c.channels, n);
        done += n;
        SCOPED_TRACE ("at frame " + std::to_string (done));

        // A reading that is still empty (its window not yet filled) has nothing to compare.
        const auto r = e.getReadings();

        if (done % blockFrames == 0)
        {
            ++blockChecks;

            if (r.momentary)
            {
                // ASSERT ends the case at the first disagreement instead of repeating it at every
                // later boundary.
                ASSERT_NEAR (*r.momentary, library.momentary(), sameReading);
            }

            if (r.shortTerm)
            {
                ASSERT_NEAR (*r.shortTerm, library.shortTerm(), sameReading);
            }

            // Integrated and true peak are compared at each block boundary through levelOf,
            // whether or not they hold a value.
            ASSERT_NEAR (levelOf (r.integrated), library.integrated(), sameReading);
            ASSERT_NEAR (levelOf (r.truePeak), library.truePeak(), sameReading);
        }

        if (done % slowFrames == 0)
        {
            ++slowChecks;

            if (r.loudnessRange)
            {
                ASSERT_NEAR (*r.loudnessRange, library.range(), sameReading);
            }
        }
    }

    // At least 100 block checks means at least 10 s of audio; the noise signals are 14 s long.
    EXPECT_GE (blockChecks, 100);
    EXPECT_GE (slowChecks, 4);
}

INSTANTIATE_TEST_SUITE_P (Signals, LoudnessAgreement, ::testing::ValuesIn (agreementCases()),
                          [] (const auto& testCase) { return testCase.param.name; });

TEST (LoudnessUpdates, MomentaryAndShortTermChangeAtLeastTenTimesASecond)
{
    // One 6-s section of stereo noise at -20 dB per channel, seed 11.
    const auto signal = testsignals::makeNoise ({ { 6.0, { -20.0, -20.0 } } }, rate, 11);
    const auto total = signal.size() / 2;
    // 4800 frames: a change at least every 100 ms, ten per second.
    constexpr std::size_t longestGap = rate / 10;

    constexpr std::size_t bothWindowsFilled = 3 * rate;

    for (const auto& feed : { Feed { 32 }, Feed { 480 }, Feed { 1600 }, Feed { 4096 } })
    {
        SCOPED_TRACE (describe (feed));
        LoudnessEngine e;
        ASSERT_TRUE (e.prepare (rate, 2));
        std::size_t momentaryChanged = 0, shortTermChanged = 0, worstGap = 0;
        // Starts from the readings of a fresh engine, so the first value after empty counts as a
        // change.
        auto lastMomentary = e.getReadings().momentary, lastShortTerm = e.getReadings().shortTerm;

        for (std::size_t done = 0; done < total;)
        {
            const auto n = std::min (feed.block, total - done);
            e.analyseBlock (signal.data() + done * 2, n);
            done += n;
            const auto r = e.getReadings();

            // An optional comparison: a change from empty to a value, or between two values, both
            // count.
            if (r.momentary != lastMomentary)
                lastMomentary = r.momentary, momentaryChanged = done;

            if (r.shortTerm != lastShortTerm)
                lastShortTerm = r.shortTerm, shortTermChanged = done;

            // Gaps are only measured once both windows have been filled for one block longer,
            // since the short-term reading stays empty through the first 3 s and would otherwise
            // show a long gap.
            if (done > bothWindowsFilled + feed.block)
                worstGap = std::max ({ worstGap, done - momentaryChanged, done - shortTermChanged });
        }

        // worstGap holds the longest stretch of frames without a change in either reading, across
        // all blocks after start-up.
        EXPECT_LE (worstGap, longestGap);
    }
}
