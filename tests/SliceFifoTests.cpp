// What the engine hands the loudness log: every 100-ms slice's energy in order whatever the
// block sizes, drops counted when the log falls behind, the peaks of each second over all
// channels; none of it lost to a reset or a new format. And the last second's true peak, which
// the alarms watch beside it.

#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "metering/SliceFifo.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    constexpr std::size_t framesPerSlice = rate / 10;

    void analyse (LoudnessEngine& engine, const std::vector<float>& signal, unsigned int channels, std::size_t block)
    {
        const auto total = signal.size() / channels;

        for (std::size_t at = 0; at < total; at += block)
            engine.analyseBlock (signal.data() + at * channels, std::min (block, total - at));
    }

    double loudnessOf (double energy)   { return 10.0 * std::log10 (energy) - 0.691; }
}

TEST (SliceFifo, HandsOverInOrderAndCountsWhatDidNotFit)
{
    struct Case { std::size_t capacity, pushes, takenAfter; };
    const Case cases[] = { { 4, 3, 3 }, { 4, 4, 4 }, { 4, 9, 4 }, { 1, 2, 1 } };

    for (const auto& c : cases)
    {
        SliceFifo fifo (c.capacity);

        for (std::size_t i = 0; i < c.pushes; ++i)
            EXPECT_EQ (fifo.push ((double) i), i < c.capacity);

        std::vector<double> taken { -1.0 };   // appended to, not replaced
        EXPECT_EQ (fifo.takeAll (taken), c.takenAfter);
        ASSERT_EQ (taken.size(), c.takenAfter + 1);

        for (std::size_t i = 0; i < c.takenAfter; ++i)
            EXPECT_EQ (taken[i + 1], (double) i);

        EXPECT_EQ (fifo.getDropped(), c.pushes - c.takenAfter);
        EXPECT_TRUE (fifo.push (99.0)) << "room again once taken";
        EXPECT_EQ (fifo.takeAll (taken), 1u);
        EXPECT_EQ (taken.back(), 99.0);
    }
}

TEST (EngineSlices, OneEnergyPerSliceInOrderWhateverTheBlockSizes)
{
    // One second at each level: each slice reads its section's loudness (a 1-kHz stereo sine
    // reads its peak level in LUFS).
    const double levels[] = { -20.0, -35.0, -12.0, -50.0, -26.0 };
    std::vector<testsignals::Section> sections;

    for (auto level : levels)
        sections.push_back ({ 1.0, { level, level } });

    const auto signal = testsignals::makeSines (sections, rate);
    const std::size_t blockSizes[] = { 1, 31, 512, framesPerSlice, framesPerSlice + 1, 3 * rate + 7 };
    std::vector<double> first;

    for (auto block : blockSizes)
    {
        LoudnessEngine engine;
        ASSERT_TRUE (engine.prepare (rate, 2u));
        analyse (engine, signal, 2, block);
        std::vector<double> slices;
        ASSERT_EQ (engine.takeSlices (slices), std::size (levels) * 10) << block;
        EXPECT_EQ (engine.takeSlices (slices), 0u) << "taken once";

        for (std::size_t i = 1; i < slices.size(); ++i)
            if (i % 10 != 0)   // the first slice of a section holds the filter's step
            {
                EXPECT_NEAR (loudnessOf (slices[i]), levels[i / 10], 0.05) << "block " << block << ", slice " << i;
            }

        if (first.empty())
            first = slices;

        for (std::size_t i = 0; i < slices.size(); ++i)
            EXPECT_NEAR (slices[i], first[i], first[i] * 1e-9) << "block " << block << ", slice " << i;
    }
}

TEST (EngineSlices, DropsAndCountsWhatTheLogDidNotTakeInTime)
{
    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (rate, 1u));
    const auto extra = 25u;
    const auto signal = testsignals::makeSine ((double) (LoudnessEngine::sliceFifoCapacity + extra) / 10.0, -20.0, 1, rate);
    analyse (engine, signal, 1, 4096);

    std::vector<double> slices;
    EXPECT_EQ (engine.takeSlices (slices), LoudnessEngine::sliceFifoCapacity);
    EXPECT_EQ (engine.getSlicesDropped(), extra);

    analyse (engine, testsignals::makeSine (1.0, -20.0, 1, rate), 1, 4096);
    EXPECT_EQ (engine.takeSlices (slices), 10u) << "slices flow again once taken";
    EXPECT_EQ (engine.getSlicesDropped(), extra);
}

TEST (EngineSlices, NeitherResetNorPrepareEmptiesTheFifo)
{
    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (rate, 2u));
    analyse (engine, testsignals::makeSine (1.0, -20.0, 2, rate), 2, 512);
    engine.reset();
    analyse (engine, testsignals::makeSine (1.0, -20.0, 2, rate), 2, 512);
    ASSERT_TRUE (engine.prepare (44100, 1u));
    analyse (engine, testsignals::makeSine (1.0, -20.0, 1, 44100), 1, 512);

    std::vector<double> slices;
    EXPECT_EQ (engine.takeSlices (slices), 30u);
}

TEST (EnginePeaks, TheHighestOverAllChannelsSinceTheLastTake)
{
    struct Case { unsigned int channels; unsigned int loudChannel; double loudDbfs; };
    const Case cases[] = { { 1, 0, -3.0 }, { 2, 1, -6.0 }, { 6, 4, -1.0 }, { 8, 7, -9.0 } };

    for (const auto& c : cases)
    {
        std::vector<double> levels (c.channels, -30.0);
        levels[c.loudChannel] = c.loudDbfs;
        const auto signal = testsignals::makeSines ({ { 0.5, levels } }, rate);

        LoudnessEngine engine;
        ASSERT_TRUE (engine.prepare (rate, c.channels));
        const auto none = engine.takePeaks();
        EXPECT_FALSE (none.truePeak.has_value() || none.samplePeak.has_value()) << "no audio yet";

        analyse (engine, signal, c.channels, 480);
        engine.reset();   // the peaks of audio measured before a reset are still the log's
        const auto peaks = engine.takePeaks();
        ASSERT_TRUE (peaks.truePeak.has_value() && peaks.samplePeak.has_value()) << c.channels;
        EXPECT_NEAR (*peaks.samplePeak, c.loudDbfs, 0.01) << c.channels;
        EXPECT_NEAR (*peaks.truePeak, c.loudDbfs, 0.1) << c.channels;
        EXPECT_GE (*peaks.truePeak, *peaks.samplePeak - 1e-6) << c.channels;

        const auto again = engine.takePeaks();
        EXPECT_FALSE (again.truePeak.has_value() || again.samplePeak.has_value()) << "taken";

        analyse (engine, std::vector<float> (480 * c.channels, 0.0f), c.channels, 480);
        const auto silent = engine.takePeaks();
        EXPECT_EQ (silent.samplePeak, std::optional<double> (LoudnessEngine::floorLevel)) << "silence is audio";
        EXPECT_EQ (silent.truePeak, std::optional<double> (LoudnessEngine::floorLevel));
    }
}

TEST (EnginePeaks, TheLastSecondsTruePeakFallsWhenThePeaksStopAndIsNotTheLogs)
{
    // Half a second at -3 dBFS, then -20 dBFS: the last second's true peak stays -3 while the
    // loud half lies within the last second of audio, then falls to -20; the peak since the
    // measurement began stays -3, and the log taking its peaks changes neither.
    constexpr double loud = -3.0, quiet = -20.0;
    const std::size_t blocks[] = { 480, 4800, 25600 };

    for (const auto block : blocks)
    {
        LoudnessEngine engine;
        ASSERT_TRUE (engine.prepare (rate, 2u));
        EXPECT_FALSE (engine.getReadings().truePeakLastSecond.has_value()) << "no audio yet";

        analyse (engine, testsignals::makeSine (0.5, loud, 2, rate), 2, block);
        EXPECT_NEAR (engine.getReadings().truePeakLastSecond.value_or (0.0), loud, 0.1) << block;

        analyse (engine, testsignals::makeSine (0.4, quiet, 2, rate), 2, block);
        engine.takePeaks();
        EXPECT_NEAR (engine.getReadings().truePeakLastSecond.value_or (0.0), loud, 0.1) << block;

        analyse (engine, testsignals::makeSine (0.7, quiet, 2, rate), 2, block);
        const auto readings = engine.getReadings();
        EXPECT_NEAR (readings.truePeakLastSecond.value_or (0.0), quiet, 0.1) << block;
        EXPECT_NEAR (readings.truePeak.value_or (0.0), loud, 0.1) << block;

        engine.reset();
        EXPECT_FALSE (engine.getReadings().truePeakLastSecond.has_value()) << "a reset starts it afresh";
    }
}
