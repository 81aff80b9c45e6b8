// The engine's hand-over between threads: these also run under ThreadSanitizer, which fails the
// test on any data race; the assertions check that no sample phase or reading went astray, and
// that every snapshot of the readings is of one moment.

#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/EngineReadings.h"
#include "support/Signals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
    constexpr int rate = 48000;

    bool isSaneLevel (double v)   { return std::isfinite (v) && v >= -200.0 && v <= 10.0; }
}

TEST (LoudnessEngineConcurrency, DecoderAnalysesWhilePrepareAndResetRun)
{
    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (rate, 2));

    // Channel 0 loud, channel 1 silent: if whole frames ever got split, the right peak would rise.
    const auto block = testsignals::makeSines ({ { 0.05, { -6.0, -300.0 } } }, rate);
    const auto framesPerBlock = block.size() / 2;
    std::atomic<bool> running { true };
    std::atomic<int> phaseErrors { 0 };

    std::thread decoder ([&]
    {
        while (running.load())
        {
            engine.analyseBlock (block.data(), framesPerBlock);
            std::this_thread::yield();
        }
    });

    std::thread panel ([&]
    {
        while (running.load())
        {
            if (engine.samplePeakRight.load() > -70.0)
                ++phaseErrors;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    for (int i = 0; i < 20; ++i)
    {
        if (i % 2 == 0)
            engine.reset();
        else
            EXPECT_TRUE (engine.prepare (rate, 2));

        std::this_thread::sleep_for (std::chrono::milliseconds (15));
    }

    running = false;
    decoder.join();
    panel.join();

    EXPECT_GT (engine.getFramesAnalysed(), 0u);
    EXPECT_EQ (phaseErrors.load(), 0);
    EXPECT_TRUE (engine.isReady());

    const auto readings = engine.getReadings();

    for (const auto& r : { readings.momentary, readings.shortTerm, readings.integrated })
        EXPECT_TRUE (isSaneLevel (levelOf (r)));

    EXPECT_TRUE (isSaneLevel (engine.samplePeakLeft.load()));
}

TEST (LoudnessEngineConcurrency, EverySnapshotIsOfOneMomentWhileAnalysedAndReset)
{
    // A decoder's thread analyses audio that jumps between -6 and -46 dBFS every 100 ms, a panel
    // hammers getReadings and RESET is pressed now and then. A snapshot mixed of two moments
    // would show a loudness above its own maximum (the loud moment's value with the quiet
    // moment's maximum, or one taken across a reset), or a count that went back.
    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (rate, 2));
    const auto audio = testsignals::makeSines ({ { 0.1, { -6.0, -6.0 } }, { 0.1, { -46.0, -46.0 } } }, rate);
    constexpr std::size_t blockFrames = 480;
    const auto blocksInAudio = audio.size() / 2 / blockFrames;
    std::atomic<bool> running { true };
    std::atomic<int> snapshots { 0 }, withValues { 0 }, aboveMaximum { 0 }, halfEmpty { 0 }, countWentBack { 0 };

    std::thread decoder ([&]
    {
        for (std::size_t i = 0; running.load(); ++i)
            engine.analyseBlock (audio.data() + (i % blocksInAudio) * blockFrames * 2, blockFrames);
    });

    std::thread panel ([&]
    {
        std::uint64_t lastCount = 0;

        while (running.load())
        {
            const auto r = engine.getReadings();
            ++snapshots;

            if (r.framesAnalysed < lastCount)
                ++countWentBack;

            lastCount = r.framesAnalysed;

            // Each maximum has a value exactly when its reading has one.
            if (r.momentary.has_value() != r.maxMomentary.has_value()
                || r.shortTerm.has_value() != r.maxShortTerm.has_value()
                || r.shortTerm.has_value() != r.loudnessRange.has_value())
                ++halfEmpty;

            if (r.momentary && r.maxMomentary)
            {
                ++withValues;
                aboveMaximum += *r.momentary > *r.maxMomentary ? 1 : 0;
            }

            if (r.shortTerm && r.maxShortTerm)
                aboveMaximum += *r.shortTerm > *r.maxShortTerm ? 1 : 0;
        }
    });

    std::thread resetButton ([&]
    {
        while (running.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            engine.reset();
        }
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (3000));
    running = false;
    decoder.join();
    panel.join();
    resetButton.join();

    EXPECT_GT (snapshots.load(), 1000);
    EXPECT_GT (withValues.load(), 0) << "the momentary window filled between resets";
    EXPECT_EQ (aboveMaximum.load(), 0);
    EXPECT_EQ (halfEmpty.load(), 0);
    EXPECT_EQ (countWentBack.load(), 0);
}

TEST (LoudnessEngineConcurrency, DeviceThreadAnalysingWhileResetAndDestroyed)
{
    auto engine = std::make_unique<LoudnessEngine>();
    ASSERT_TRUE (engine->prepare (rate, 2));
    const auto block = testsignals::makeSine (512.0 / rate, -20.0, 2, rate);
    std::atomic<bool> running { true };
    std::atomic<int> passes { 0 };
    LoudnessEngine* target = engine.get();

    std::thread device ([&]
    {
        while (running.load())
        {
            target->analyseBlock (block.data(), 512);
            ++passes;
        }
    });

    for (int i = 0; i < 10; ++i)
    {
        engine->reset();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    EXPECT_TRUE (isSaneLevel (levelOf (engine->getReadings().momentary)));

    // Destroy while the device thread may be inside analyseBlock: the destructor must wait for it.
    running = false;
    engine.reset();
    device.join();

    EXPECT_GT (passes.load(), 0);
}

TEST (LoudnessEngineConcurrency, ResetPressedWhileADecoderPreparesAnotherFormat)
{
    // RESET on the message thread and a decoder re-preparing for a new format both replace the
    // measurement state: they must take turns, while samples keep being analysed and read.
    struct Format { int rate; unsigned int channels; };
    const Format formats[] = { { 48000, 2 }, { 44100, 1 } };

    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (formats[0].rate, formats[0].channels));

    const auto block = testsignals::makeSine (0.02, -12.0, 2, rate);
    std::atomic<bool> running { true };
    std::atomic<int> failedPrepares { 0 }, strangeRates { 0 };

    std::thread analyser ([&]
    {
        while (running.load())
        {
            engine.analyseBlock (block.data(), block.size() / 2);
            std::this_thread::yield();
        }
    });

    std::thread panel ([&]
    {
        while (running.load())
        {
            const auto measuredRate = engine.getSampleRate();

            if (measuredRate != formats[0].rate && measuredRate != formats[1].rate)
                ++strangeRates;

            engine.getReadings();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    std::thread decoder ([&]
    {
        for (int i = 1; i <= 30; ++i)
        {
            const auto& format = formats[i % 2];

            if (! engine.prepare (format.rate, format.channels))
                ++failedPrepares;
        }
    });

    for (int i = 0; i < 12; ++i)
        engine.reset();

    decoder.join();
    running = false;
    analyser.join();
    panel.join();

    EXPECT_EQ (failedPrepares.load(), 0);
    EXPECT_EQ (strangeRates.load(), 0);
    EXPECT_TRUE (engine.isReady());
    EXPECT_EQ (engine.getSampleRate(), formats[0].rate) << "the decoder's last prepare was stereo 48000";

    const auto readings = engine.getReadings();

    for (const auto& r : { readings.momentary, readings.shortTerm, readings.integrated, readings.loudnessRange,
                           readings.truePeak })
        EXPECT_TRUE (isSaneLevel (levelOf (r)));

    for (auto* peak : { &engine.samplePeakLeft, &engine.samplePeakRight })
        EXPECT_TRUE (isSaneLevel (peak->load()));

    // The state left behind still measures: a fresh half second reads its own level.
    engine.reset();
    const auto probe = testsignals::makeSine (0.5, -20.0, 2, rate);
    engine.analyseBlock (probe.data(), probe.size() / 2);
    EXPECT_NEAR (engine.samplePeakLeft.load(), -20.0, 0.1);
}

TEST (LoudnessEngineConcurrency, PanelTakesSamplePeaksWhileTheDeviceRaisesThem)
{
    // The device thread analyses blocks whose one click on the left grows from block to block;
    // the panel's side takes the maximum meanwhile. Each take must hold the loudest click analysed
    // since the previous take: higher than every earlier take, and none lost at the end.
    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (rate, 2));
    constexpr int blocks = 4000;
    constexpr std::size_t blockFrames = 256;
    auto clickLevel = [] (int block) { return 20.0 * std::log10 ((block + 1.0) / blocks); };
    std::atomic<bool> done { false };

    std::thread device ([&]
    {
        std::vector<float> block (blockFrames * 2, 0.0f);

        for (int i = 0; i < blocks; ++i)
        {
            block[(std::size_t) (i % (int) blockFrames) * 2] = (float) ((i + 1.0) / blocks);
            engine.analyseBlock (block.data(), blockFrames);
            std::fill (block.begin(), block.end(), 0.0f);
        }

        done = true;
    });

    double lastTaken = LoudnessEngine::floorLevel;
    int fresh = 0, outOfOrder = 0;

    auto takeOnce = [&]
    {
        const auto taken = engine.samplePeakLeft.take();

        if (taken <= LoudnessEngine::floorLevel)
            return;

        ++fresh;
        outOfOrder += taken > lastTaken ? 0 : 1;
        lastTaken = taken;
    };

    while (! done.load())
        takeOnce();

    device.join();
    takeOnce();

    EXPECT_EQ (outOfOrder, 0) << "a take repeated or fell below an earlier one";
    EXPECT_GT (fresh, 0);
    EXPECT_NEAR (lastTaken, clickLevel (blocks - 1), 1.0e-4) << "the last click was kept until taken";
    EXPECT_EQ (engine.samplePeakLeft.take(), LoudnessEngine::floorLevel) << "taking cleared it";
    EXPECT_EQ (engine.samplePeakRight.load(), LoudnessEngine::floorLevel);
}

TEST (LoudnessEngineConcurrency, LogTakesSlicesAndPeaksWhileAProgrammeStartsAndStops)
{
    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (rate, 2));

    // Every slice of this tone reads -20 LUFS (after the first), on a stereo 1-kHz sine.
    const auto block = testsignals::makeSine (0.033, -20.0, 2, rate);
    const auto framesPerBlock = block.size() / 2;
    constexpr int blocks = 1500;   // 49.5 s of audio: the FIFO never fills while the log takes
    std::atomic<bool> analysing { true };

    std::thread device ([&]
    {
        for (int i = 0; i < blocks; ++i)
            engine.analyseBlock (block.data(), framesPerBlock);

        analysing.store (false);
    });

    std::vector<double> slices;
    int peakTakes = 0, programmesStopped = 0;

    while (analysing.load())
    {
        engine.takeSlices (slices);

        if (const auto peaks = engine.takePeaks(); peaks.samplePeak.has_value())
        {
            EXPECT_NEAR (*peaks.samplePeak, -20.0, 0.01);
            ++peakTakes;
        }

        if (engine.getReadings().programme.running)
        {
            const auto programme = engine.stopProgramme();
            EXPECT_FALSE (programme.running);
            EXPECT_TRUE (! programme.integrated.has_value() || std::abs (*programme.integrated + 20.0) < 0.1);
            ++programmesStopped;
        }
        else
        {
            engine.startProgramme();
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    device.join();
    engine.takeSlices (slices);

    EXPECT_EQ (slices.size(), blocks * framesPerBlock / (rate / 10)) << "every slice, once";
    EXPECT_EQ (engine.getSlicesDropped(), 0u);
    EXPECT_GT (peakTakes, 0);
    EXPECT_GT (programmesStopped, 0);

    for (std::size_t i = 1; i < slices.size(); ++i)
        ASSERT_NEAR (10.0 * std::log10 (slices[i]) - 0.691, -20.0, 0.05) << "slice " << i;
}
