// The integrated loudness over the last 10 minutes, hour and 24 hours of audio: against a
// straightforward exact computation over the same slice energies, including audio leaving a
// window, and through the engine against libebur128 over the whole audio when a window holds
// all of it.

#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "metering/SlidingIntegration.h"
#include "support/ExactGating.h"
#include "support/LibraryMeter.h"
#include "support/Signals.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace
{
    constexpr double agreement = 0.05;   // LU between the sliding reading and the exact one
    constexpr IntegrationWindow slidingWindows[] = { IntegrationWindow::last10Minutes, IntegrationWindow::lastHour,
                                                     IntegrationWindow::last24Hours };

    std::string nameOf (IntegrationWindow window)
    {
        switch (window)
        {
            case IntegrationWindow::last10Minutes: return "last 10 minutes";
            case IntegrationWindow::lastHour:      return "last hour";
            case IntegrationWindow::last24Hours:   return "last 24 hours";
            case IntegrationWindow::sinceReset:    break;
        }

        return "since reset";
    }

    /** A stretch of slices at loudness levels spread evenly over [low, high] LUFS in a fixed,
        shuffled order; below -70 LUFS a stretch is silence (energy 0). */
    struct Stretch
    {
        std::size_t slices;
        double low, high;
    };

    std::vector<double> sliceEnergies (const std::vector<Stretch>& stretches)
    {
        std::vector<double> energies;
        std::uint32_t state = 12345u;

        for (const auto& s : stretches)
        {
            for (std::size_t i = 0; i < s.slices; ++i)
            {
                state = state * 1664525u + 1013904223u;   // a linear congruential sequence: the same every run
                const auto level = s.low + (s.high - s.low) * (double) (state >> 8) / (double) (1u << 24);
                energies.push_back (level < exactgating::absoluteGate - 1.0 ? 0.0 : exactgating::energyOf (level));
            }
        }

        return energies;
    }

    void expectNear (std::optional<double> measured, std::optional<double> exact, const std::string& what)
    {
        ASSERT_EQ (measured.has_value(), exact.has_value()) << what;

        if (exact.has_value())
        {
            EXPECT_NEAR (*measured, *exact, agreement) << what;
        }
    }

    struct WindowCase
    {
        std::string name;
        std::vector<Stretch> stretches;
    };
}

TEST (SlidingIntegration, AgreesWithTheExactGatingOverEveryWindow)
{
    const std::size_t tenMinutes = SlidingIntegration::last10MinutesSlices;
    const std::size_t hour = SlidingIntegration::lastHourSlices;
    const std::size_t day = SlidingIntegration::last24HoursSlices;

    const WindowCase cases[] = {
        { "a minute of speech-like levels", { { 600, -40.0, -15.0 } } },
        { "loud audio leaves the 10 minutes", { { 1200, -8.0, -4.0 }, { tenMinutes + 100, -35.0, -25.0 } } },
        { "quiet audio under the relative gate", { { 3000, -60.0, -50.0 }, { 3000, -24.0, -20.0 } } },
        { "silence fills the last 10 minutes", { { 2000, -30.0, -20.0 }, { tenMinutes, -200.0, -200.0 } } },
        { "loud audio leaves the hour", { { 5000, -10.0, -5.0 }, { hour + 2000, -40.0, -20.0 } } },
        { "loud audio leaves the 24 hours", { { 20000, -6.0, -2.0 }, { day + 1000, -45.0, -25.0 } } },
    };

    for (const auto& c : cases)
    {
        const auto energies = sliceEnergies (c.stretches);
        SlidingIntegration integration;

        for (auto e : energies)
            integration.addSlice (e);

        integration.updateReadings();

        for (auto window : slidingWindows)
        {
            const auto length = (std::size_t) SlidingIntegration::slicesOf (window);
            const auto first = energies.size() > length ? energies.size() - length : 0;
            expectNear (integration.getIntegrated (window), exactgating::integrated (energies, first, energies.size()),
                        c.name + ", " + nameOf (window));
        }
    }
}

TEST (SlidingIntegration, ReadsOnceASecondOfAudioAndOnlyAfterABlockPassedTheGates)
{
    struct Case { std::size_t slices; bool updatedNow; bool expectReading; };
    const Case cases[] = { { 3, true, false },    // no whole block yet
                           { 4, true, true },     // the first block
                           { 9, false, false },   // not yet read: the first reading comes after a second
                           { 10, false, true },
                           { 25, false, true } };

    for (const auto& c : cases)
    {
        SlidingIntegration integration;

        for (std::size_t i = 0; i < c.slices; ++i)
            integration.addSlice (exactgating::energyOf (-23.0));

        if (c.updatedNow)
            integration.updateReadings();

        for (auto window : slidingWindows)
        {
            const auto reading = integration.getIntegrated (window);
            ASSERT_EQ (reading.has_value(), c.expectReading) << c.slices << " slices, " << nameOf (window);

            if (reading.has_value())
            {
                EXPECT_NEAR (*reading, -23.0, agreement);
            }
        }
    }

    EXPECT_FALSE (SlidingIntegration().getIntegrated (IntegrationWindow::sinceReset).has_value());
}

TEST (SlidingIntegration, BlocksLouderThanTheTopBinCountAsTheTopBin)
{
    SlidingIntegration integration;

    for (int i = 0; i < 100; ++i)
        integration.addSlice (exactgating::energyOf (25.0));

    ASSERT_TRUE (integration.getIntegrated (IntegrationWindow::lastHour).has_value());
    EXPECT_NEAR (*integration.getIntegrated (IntegrationWindow::lastHour), BlockHistogram::highestLoudness, 0.01);
}

/** Audio through the engine: a loud first minutes that the 10-minute window has left by the
    end, read against the exact gating of the slices the engine handed to the log, and the hour,
    which holds all of it, against libebur128 over the whole audio. Prepared at a low rate so
    that twelve minutes of audio measure in a moment. */
TEST (SlidingIntegration, EngineWindowsAgreeWithTheExactGatingAndTheLibrary)
{
    constexpr int rate = 16000;
    constexpr unsigned int channels = 2;
    constexpr std::size_t block = 1024;
    constexpr std::size_t framesBetweenTakes = (std::size_t) rate * 30;   // the log takes well inside the FIFO
    const auto signal = testsignals::makeSines ({ { 150.0, { -8.0, -10.0 } }, { 480.0, { -30.0, -28.0 } },
                                                  { 90.0, { -22.0, -24.0 }, 440.0 } }, rate);
    const auto totalFrames = signal.size() / channels;

    LoudnessEngine engine;
    ASSERT_TRUE (engine.prepare (rate, channels));
    LibraryMeter library (rate, channels, LibraryMeter::exactModes);
    std::vector<double> slices;

    for (std::size_t at = 0; at < totalFrames; at += block)
    {
        const auto n = std::min (block, totalFrames - at);
        engine.analyseBlock (signal.data() + at * channels, n);
        library.add (signal.data() + at * channels, n);

        if ((at / block) % (framesBetweenTakes / block) == 0)
            engine.takeSlices (slices);
    }

    engine.takeSlices (slices);
    ASSERT_EQ (slices.size(), totalFrames / (rate / 10));
    EXPECT_EQ (engine.getSlicesDropped(), 0u);

    const auto readings = engine.getReadings();
    const auto tenMinutes = (std::size_t) SlidingIntegration::last10MinutesSlices;
    const auto exactTenMinutes = exactgating::integrated (slices, slices.size() - tenMinutes, slices.size());
    ASSERT_TRUE (exactTenMinutes.has_value());
    expectNear (readings.integratedLast10Minutes, exactTenMinutes, "last 10 minutes");
    EXPECT_LT (*readings.integratedLast10Minutes, library.integrated() - 1.0) << "the loud start has left the window";

    for (auto window : { IntegrationWindow::lastHour, IntegrationWindow::last24Hours, IntegrationWindow::sinceReset })
    {
        ASSERT_TRUE (readings.integratedOver (window).has_value()) << nameOf (window);
        EXPECT_NEAR (*readings.integratedOver (window), library.integrated(), agreement) << nameOf (window);
    }

    // Neither a reset nor a new format clears the windows; the measurement since reset starts again.
    engine.reset();
    EXPECT_EQ (engine.getReadings().integratedLastHour, readings.integratedLastHour);
    ASSERT_TRUE (engine.prepare (rate * 3, channels));
    const auto afterPrepare = engine.getReadings();
    EXPECT_EQ (afterPrepare.integratedLast10Minutes, readings.integratedLast10Minutes);
    EXPECT_EQ (afterPrepare.integratedLast24Hours, readings.integratedLast24Hours);
    EXPECT_FALSE (afterPrepare.integrated.has_value());
}
