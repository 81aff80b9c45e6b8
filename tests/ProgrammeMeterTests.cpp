// A programme's readings against libebur128 over the same audio (its exact mode, without
// histograms), on the EBU Tech 3341 and Tech 3342 signals, and a programme's lifetime: it
// starts and stops at once, and outlasts a reset and a new format.

#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/EngineReadings.h"
#include "support/LibraryMeter.h"
#include "support/Signals.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    // Every signal, the library meter and the engine use this rate, so a frame count divided by it
    // gives seconds: 48000 frames are one second.
    constexpr int rate = 48000;
    constexpr double agreement = 0.1;   // LU (dB for the true peak) between the programme and libebur128
    // The number of frames passed to each analyseBlock call. A 1500-frame signal goes in as one
    // block of 1000 and one of 500.
    constexpr std::size_t block = 1000;

    // Feeds an interleaved signal to the engine one block at a time. The pointer moves by frames
    // times channels, and std::min shortens the last block so it never reads past the end of the
    // vector.
    void analyse (LoudnessEngine& engine, const std::vector<float>& signal, unsigned int channels)
    {
        // This counts frames, not samples: a stereo vector of 96000 floats holds 48000 frames. The
        // integer division drops any partial frame at the end.
        const auto total = signal.size() / channels;

        for (std::size_t at = 0; at < total; at += block)
            engine.analyseBlock (signal.data() + at * channels, std::min (block, total - at));
    }

    // Each instance runs with one EBU reference signal. The lambda in INSTANTIATE_TEST_SUITE_P
    // names the instance after that signal.
    class ProgrammeReference : public testing::TestWithParam<testsignals::ReferenceSignal> {};
}

TEST_P (ProgrammeReference, AgreesWithTheLibraryOverTheSameAudio)
{
    const auto& reference = GetParam();
    const auto signal = reference.make();
    // The library meter hears only the reference signal. The engine must match it even though it
    // also hears the tone before the start.
    LibraryMeter library (rate, reference.channels, LibraryMeter::exactModes);
    library.add (signal.data(), signal.size() / reference.channels);

    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (rate, reference.channels));
    // Two seconds of a -40 dB sine come before startProgramme. If the programme took in audio from
    // before its start, its duration and integrated loudness would no longer match the library's,
    // which never hears this tone.
    analyse (engine, testsignals::makeSine (2.0, -40.0, (int) reference.channels, rate), reference.channels);   // not in the programme
    engine.startProgramme();
    analyse (engine, signal, reference.channels);
    const auto programme = engine.stopProgramme();

    EXPECT_FALSE (programme.running);
    // The programme's duration is its frames divided by the rate, give or take a tenth of a
    // second. The warm-up tone's two seconds must not be part of it.
    EXPECT_NEAR (programme.seconds, (double) (signal.size() / reference.channels) / rate, 0.1);
    EXPECT_NEAR (levelOf (programme.integrated), library.integrated(), agreement) << reference.name;
    // A loudness range with no value reads as 0 here, so for a reference signal whose library
    // range is 0 this check passes either way.
    EXPECT_NEAR (programme.loudnessRange.value_or (0.0), library.range(), agreement) << reference.name;
    EXPECT_NEAR (levelOf (programme.maxTruePeak), library.truePeak(), agreement) << reference.name;
    // getReadings must still report the stopped programme's integrated value, not clear it.
    EXPECT_EQ (engine.getReadings().programme.integrated, programme.integrated) << "the readings stay after the stop";
}

INSTANTIATE_TEST_SUITE_P (Ebu, ProgrammeReference, testing::ValuesIn (testsignals::ebuReferenceSignals (rate)),
                          [] (const testing::TestParamInfo<testsignals::ReferenceSignal>& param) { return param.param.name; });

TEST (ProgrammeLifetime, StartsAndStopsAtOnceAndOutlastsResetAndPrepare)
{
    struct Step
    {
        std::string what;
        double seconds;                     // audio analysed after the action
        double expectedProgrammeSeconds;    // what the programme reads after it
        bool expectedRunning;
    };

    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (rate, 2u));
    const auto tone = [] (double seconds) { return testsignals::makeSine (seconds, -20.0, 2, rate); };

    EXPECT_FALSE (engine.getReadings().programme.running) << "no programme before the first start";
    analyse (engine, tone (3.0), 2);
    EXPECT_FALSE (engine.getReadings().programme.integrated.has_value());

    // Each row acts and then feeds that many seconds of -20 dB tone. The programme time adds up:
    // 5, then 9 after reset, then 12 after prepare, because neither clears a running programme.
    // Stop freezes it at 12, so the 2 s and 1 s after it are not counted. The last start clears it
    // to 0 and no audio follows.
    const Step steps[] = { { "start", 5.0, 5.0, true },
                           { "reset", 4.0, 9.0, true },
                           { "prepare", 3.0, 12.0, true },
                           { "stop", 2.0, 12.0, false },
                           { "reset", 1.0, 12.0, false },
                           { "start", 0.0, 0.0, true } };

    for (const auto& step : steps)
    {
        if (step.what == "start")
            engine.startProgramme();
        else if (step.what == "stop")
            engine.stopProgramme();
        else if (step.what == "reset")
            engine.reset();
        else
            ASSERT_TRUE (engine.prepare (rate, 2u));

        // This is checked before any audio reaches the engine. Each action must show in the
        // readings at once, not on the next block.
        EXPECT_EQ (engine.getReadings().programme.running, step.expectedRunning) << step.what << ", at once";
        analyse (engine, tone (step.seconds), 2);

        const auto programme = engine.getReadings().programme;
        EXPECT_EQ (programme.running, step.expectedRunning) << step.what;
        EXPECT_NEAR (programme.seconds, step.expectedProgrammeSeconds, 1e-9) << step.what;
        // A programme has an integrated value exactly when it has counted audio, so the final
        // start, with 0 seconds, expects none.
        EXPECT_EQ (programme.integrated.has_value(), step.expectedProgrammeSeconds > 0.0) << step.what;

        if (programme.integrated.has_value())
        {
            // For a steady tone, the integrated level and both maxima equal the tone's level, and
            // the range is 0. value_or (-1.0) makes a missing range fail this check.
            EXPECT_NEAR (*programme.integrated, -20.0, agreement) << step.what;
            EXPECT_NEAR (levelOf (programme.maxMomentary), -20.0, agreement) << step.what;
            EXPECT_NEAR (levelOf (programme.maxShortTerm), -20.0, agreement) << step.what;
            EXPECT_NEAR (programme.loudnessRange.value_or (-1.0), 0.0, agreement) << step.what;
        }
    }
}
