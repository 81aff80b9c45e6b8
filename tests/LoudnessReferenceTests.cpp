// EBU Tech 3341 and Tech 3342 reference signals, fed to the engine both the way a device feeds it
// (blocks of 512 frames) and the way a stream decoder might (blocks of 1600 frames).

#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/EngineReadings.h"
#include "support/Signals.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace
{
    constexpr int rate = 48000;
    // The number of names in the expectations table. EveryExpectationHasItsSignal fails if a name
    // finds no signal of the same name.
    constexpr std::size_t expectedCases = 17;

    struct Expectation
    {
        // An empty optional means that reading is not checked for the case.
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

    std::vector<ReferenceCase> referenceCases()
    {
        // Fields are filled by position: momentary, short-term, integrated, range, true peak, then
        // steadyAfterSeconds; so truePeak6 sets only the fifth field.
        Expectation steadyMSI { -23.0, -23.0, -23.0 };
        Expectation steadyMSI33 { -33.0, -33.0, -33.0 };
        Expectation integrated23 { {}, {}, -23.0 };
        Expectation truePeak6 { {}, {}, {}, {}, -6.0 };

        const std::pair<std::string, Expectation> expectations[] = {
            { "3341_1", steadyMSI },
            { "3341_2", steadyMSI33 },
            { "3341_3", integrated23 },
            { "3341_4", integrated23 },
            { "3341_5", integrated23 },
            { "3341_6", integrated23 },
            { "3341_9", { {}, -23.0, {}, {}, {}, 3.0 } },
            { "3341_12", { -23.0, {}, {}, {}, {}, 1.0 } },
            { "3341_15", truePeak6 },
            { "3341_16", truePeak6 },
            { "3341_17", truePeak6 },
            { "3341_18", truePeak6 },
            { "3341_19", { {}, {}, {}, {}, 3.0 } },
            { "3342_1", { {}, {}, {}, 10.0 } },
            { "3342_2", { {}, {}, {}, 5.0 } },
            { "3342_3", { {}, {}, {}, 20.0 } },
            { "3342_4", { {}, {}, {}, 15.0 } },
        };

        std::vector<ReferenceCase> cases;

        // Only signals whose names appear in the table become cases, in the order
        // ebuReferenceSignals gives them. A name that matches no signal is dropped here, and the
        // count test catches it.
        for (const auto& signal : testsignals::ebuReferenceSignals (rate))
            for (const auto& [name, expected] : expectations)
                if (name == signal.name)
                    cases.push_back ({ name, signal.make, signal.channels, expected });

        return cases;
    }

    enum class Path { deviceBlocks, streamFrames };

    constexpr std::size_t streamFrameSize = 1600;   // frames a decoder hands over at once, of an odd size

    /** Feeds the whole signal; calls onBlock (seconds fed so far) after every analysis pass. */
    void feed (LoudnessEngine& e, const std::vector<float>& signal, unsigned int channels, Path path,
               const std::function<void (double)>& onBlock)
    {
        const std::size_t total = signal.size() / channels;
        // 512 frames per pass on the device path and 1600 on the stream path; the last pass takes
        // whatever frames are left.
        const std::size_t block = path == Path::deviceBlocks ? 512 : streamFrameSize;

        for (std::size_t f = 0; f < total; f += block)
        {
            const auto n = std::min (block, total - f);

            e.analyseBlock (signal.data() + f * channels, n);
            // Seconds of frames fed so far; after the third 1600-frame pass that is 4800 / 48000 =
            // 0.1 s.
            onBlock ((double) (f + n) / rate);
        }
    }

    class LoudnessReference : public ::testing::TestWithParam<std::tuple<ReferenceCase, Path>> {};
}

TEST (LoudnessReferenceCases, EveryExpectationHasItsSignal)
{
    EXPECT_EQ (referenceCases().size(), expectedCases);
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
        // Only cases that set steadyAfterSeconds are checked here, and only from 50 ms after that
        // time on.
        if (x.steadyAfterSeconds < 0.0 || seconds < x.steadyAfterSeconds + 0.05)
            return;

        ++steadyChecks;

        if (x.momentary)
            ASSERT_NEAR (levelOf (e.getReadings().momentary), *x.momentary, 0.1) << "at " << seconds << " s";

        if (x.shortTerm)
            ASSERT_NEAR (levelOf (e.getReadings().shortTerm), *x.shortTerm, 0.1) << "at " << seconds << " s";
    });

    // Steady cases check M or S after every pass instead of at the end; more than ten checks shows
    // the checks really ran.
    if (x.steadyAfterSeconds >= 0.0)
        EXPECT_GT (steadyChecks, 10);
    else if (x.momentary)
        EXPECT_NEAR (levelOf (e.getReadings().momentary), *x.momentary, 0.1);

    if (x.steadyAfterSeconds < 0.0 && x.shortTerm)
        EXPECT_NEAR (levelOf (e.getReadings().shortTerm), *x.shortTerm, 0.1);

    if (x.integrated)
        EXPECT_NEAR (levelOf (e.getReadings().integrated), *x.integrated, 0.1);

    if (x.range)
        EXPECT_NEAR (e.getReadings().loudnessRange.value_or (0.0), *x.range, 1.0);

    if (x.truePeak)
    {
        // The true peak may read up to 0.2 above or 0.4 below the expected value.
        EXPECT_LE (levelOf (e.getReadings().truePeak), *x.truePeak + 0.2);
        EXPECT_GE (levelOf (e.getReadings().truePeak), *x.truePeak - 0.4);
    }
}

// Each reference case runs once per path, and its test is named after the case with "_device" or
// "_stream" added.
INSTANTIATE_TEST_SUITE_P (Ebu, LoudnessReference,
                          ::testing::Combine (::testing::ValuesIn (referenceCases()),
                                              ::testing::Values (Path::deviceBlocks, Path::streamFrames)),
                          [] (const auto& info)
                          {
                              return std::get<0> (info.param).name
                                   + (std::get<1> (info.param) == Path::deviceBlocks ? "_device" : "_stream");
                          });
