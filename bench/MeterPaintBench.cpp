// One meter panel painted into an image, frame after frame, as the window paints it while a
// source plays: readings change every frame and a history point is added every third, with the
// graph already full. The time per frame at three panel sizes: a small tile as on a wall of
// many panels (190 x 100), a panel of a wall of a few (450 x 300) and a panel alone (900 x 600).
#include "metering/LoudnessEngine.h"
#include "support/FedSource.h"
#include "ui/MeterViewComponent.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    /** Readings that wander around -23 LUFS, different at every step. */
    void setReadings (LoudnessEngine& engine, int step)
    {
        const auto wobble = 6.0 * std::sin (step * 0.05);
        LoudnessReadings readings;
        readings.momentary = -23.0 + wobble;
        readings.shortTerm = -23.0 + 0.5 * wobble;
        readings.integrated = -23.0 + 0.05 * wobble;
        readings.loudnessRange = 5.0 + 0.1 * wobble;
        readings.truePeak = -6.0 + 0.5 * wobble;
        readings.maxMomentary = -17.0;
        readings.maxShortTerm = -20.0;
        engine.setReadingsForTesting (readings);
        engine.samplePeakLeft.raiseTo ((float) std::pow (10.0, (-8.0 + wobble) / 20.0));
        engine.samplePeakRight.raiseTo ((float) std::pow (10.0, (-9.0 + wobble) / 20.0));
    }

    void BM_PanelFrame (benchmark::State& state)
    {
        const auto width = (int) state.range (0), height = (int) state.range (1);
        testsupport::FedSource source;
        LoudnessEngine& engine = source.getEngine();
        MeterViewComponent panel;
        panel.setSource (&source);
        panel.setBounds (0, 0, width, height);

        juce::Image frame (juce::Image::RGB, width, height, true);   // as a window's backing image
        juce::Graphics g (frame);
        int step = 0;

        // A full graph: ten points a second for the 30 seconds shown.
        for (; step < 3 * MeterViewComponent::historyPointsShown; ++step)
        {
            setReadings (engine, step);
            panel.timerCallback();
        }

        for (auto _ : state)
        {
            setReadings (engine, ++step);
            panel.timerCallback();
            panel.paintEntireComponent (g, true);
        }

    }
}

BENCHMARK (BM_PanelFrame)->Args ({ 190, 100 })->Args ({ 450, 300 })->Args ({ 900, 600 })->Unit (benchmark::kMicrosecond);
