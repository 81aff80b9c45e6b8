// One RESET of the grid with 16 panels, as the button does it on the message thread: every
// engine restarts and every panel clears its history and held values. Stream panels without a
// URL, so that no device or decoder runs meanwhile; once with engines never prepared, once with
// engines measuring a second of audio each; and the panels' own share alone.
#include "metering/LoudnessEngine.h"
#include "support/Signals.h"
#include "support/TestAudioDevice.h"
#include "support/MonitoredGrid.h"
#include "ui/MainGridComponent.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
    constexpr int panels = 16;
    constexpr int sampleRate = 48000;

    struct SixteenStreamPanels
    {
        testaudio::TemporaryAlsaConfig alsa { {} };   // no capture device anywhere
        testsupport::MonitoredGrid monitored { std::vector<SourceDescription> (panels, SourceDescription::stream ({})) };
        MainGridComponent& grid = monitored.grid;
        juce::Button* resetButton = dynamic_cast<juce::Button*> (grid.findChildWithID ("reset"));

        SixteenStreamPanels()    { grid.setBounds (0, 0, 1600, 1000); }

        /** Gives every panel's engine a format and a second of a -23 dBFS sine to forget. */
        void measure()
        {
            const auto second = testsignals::makeSine (1.0, -23.0, 2, sampleRate);

            for (int i = 0; i < panels; ++i)
            {
                auto* engine = grid.getMeter (i)->getEngine();
                engine->prepare (sampleRate, 2);
                engine->analyseBlock (second.data(), second.size() / 2);
            }
        }
    };

    void BM_GridResetIdleEngines (benchmark::State& state)
    {
        SixteenStreamPanels wall;

        for (auto _ : state)
            wall.grid.buttonClicked (wall.resetButton);

        state.counters["panels"] = panels;
    }

    void BM_GridResetMeasuringEngines (benchmark::State& state)
    {
        SixteenStreamPanels wall;

        for (auto _ : state)
        {
            state.PauseTiming();
            wall.measure();
            state.ResumeTiming();

            wall.grid.buttonClicked (wall.resetButton);
        }

        state.counters["panels"] = panels;
    }

    void BM_PanelDisplaysResetOnly (benchmark::State& state)
    {
        SixteenStreamPanels wall;

        for (auto _ : state)
            for (int i = 0; i < panels; ++i)
                wall.grid.getMeter (i)->resetDisplay();

        state.counters["panels"] = panels;
    }
}

BENCHMARK (BM_GridResetIdleEngines)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_GridResetMeasuringEngines)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PanelDisplaysResetOnly)->Unit (benchmark::kMicrosecond)->UseRealTime();
