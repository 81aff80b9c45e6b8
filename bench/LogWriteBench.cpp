// The loudness log's cost for a wall of 128 sources: one second written by the writer thread
// (one transaction of 128 rows with their slices, into a file on the temporary folder's disk),
// one second taken by the collector on the message thread (128 sources of a Monitor, streams
// that cannot play, their engines fed a little audio each second), and the size a day of it takes, from an
// hour written and measured (counter bytes_per_source_day).
#include "app/LogCollector.h"
#include "app/LogDatabase.h"
#include "app/LogDayFiles.h"
#include "metering/LoudnessEngine.h"
#include "support/Signals.h"
#include "support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
    constexpr int sources = 128;
    constexpr int slicesPerSecond = 10;
    constexpr int sampleRate = 48000;
    constexpr juce::int64 firstSecond = 1797206400;
    constexpr juce::int64 secondsMeasuredForSize = 3600;
    constexpr int framesFedASecond = 480;   // enough to move the frame counts; the audio's own cost is the engine's

    /** A second of the wall as a live programme gives it: loudness that wanders around -23
        LUFS, ten slices of it, one health text for all. */
    class Wall
    {
    public:
        LogBatch second (juce::int64 utcSecond)
        {
            LogBatch batch;
            batch.utcSecond = utcSecond;

            for (int i = 0; i < sources; ++i)
            {
                auto& row = batch.seconds.emplace_back();
                row.key = i + 1;
                row.source = { i + 1, "stream", "https://cdn.example.test/live/channel-" + juce::String (i + 1) + "/index.m3u8",
                               "ebu-r128", "EBU R128 -23", -23.0, 1.0, -1.0 };
                row.momentary = -23.0 + level (generator);
                row.shortTerm = -23.0 + level (generator) / 3.0;
                row.integrated = -23.0 + level (generator) / 20.0;
                row.loudnessRange = 6.0 + level (generator) / 10.0;
                row.truePeak = -4.0 + level (generator) / 2.0;
                row.samplePeak = *row.truePeak - 0.3;
                row.frames = sampleRate;
                row.healthLevel = 0;
                row.healthText = "Playing";

                for (int s = 0; s < slicesPerSecond; ++s)
                    row.slices.push_back (std::pow (10.0, (-23.0 + 0.691 + level (generator)) / 10.0));
            }

            return batch;
        }

    private:
        std::mt19937 generator { 42 };
        std::normal_distribution<double> level { 0.0, 3.0 };
    };

    void BM_LogWriteSecondOf128Sources (benchmark::State& state)
    {
        testsupport::TemporaryFolder folder;
        LogOutcome outcome;
        auto database = LogDatabase::open (LogDayFiles::fileFor (folder.getFile(), LogDayFiles::dayOf (firstSecond)), outcome);
        Wall wall;
        auto second = firstSecond;

        for (auto _ : state)
        {
            state.PauseTiming();
            const auto batch = wall.second (second++);
            state.ResumeTiming();

            if (! database->write (batch).ok())
                state.SkipWithError ("the write failed");
        }

        state.counters["sources"] = sources;
    }
    BENCHMARK (BM_LogWriteSecondOf128Sources)->Unit (benchmark::kMillisecond);

    bool noFfmpeg()   { return false; }

    void BM_LogCollectSecondOf128Sources (benchmark::State& state)
    {
        Monitor monitor { &noFfmpeg, &noFfmpeg };
        const auto audio = testsignals::makeSine (framesFedASecond / (double) sampleRate, -23.0, 2, sampleRate);

        for (int i = 0; i < sources; ++i)
            monitor.add (SourceDescription::stream ("https://cdn.example.test/live/" + juce::String (i) + ".m3u8?token=x"))
                ->getEngine().prepare (sampleRate, 2);

        juce::int64 utcMs = firstSecond * 1000;
        std::size_t rows = 0;
        LogCollector collector (monitor, [&] (LogBatch batch) { rows += batch.seconds.size(); }, [&] { return utcMs; });

        for (auto _ : state)
        {
            state.PauseTiming();
            for (int i = 0; i < sources; ++i)
                monitor.get (i)->getEngine().analyseBlock (audio.data(), audio.size() / 2);
            utcMs += 1000;
            state.ResumeTiming();

            collector.poll();
        }

        state.counters["sources"] = sources;
        benchmark::DoNotOptimize (rows);
    }
    BENCHMARK (BM_LogCollectSecondOf128Sources)->Unit (benchmark::kMillisecond)->Iterations (2000);

    void BM_LogFileOfAnHourOf128Sources (benchmark::State& state)
    {
        double bytesPerSourceDay = 0.0;

        for (auto _ : state)
        {
            testsupport::TemporaryFolder folder;
            const auto file = LogDayFiles::fileFor (folder.getFile(), LogDayFiles::dayOf (firstSecond));
            Wall wall;

            {
                LogOutcome outcome;
                auto database = LogDatabase::open (file, outcome);

                for (juce::int64 s = 0; s < secondsMeasuredForSize; ++s)
                    database->write (wall.second (firstSecond + s));
            }

            // Closed: the write-ahead log is in the file.
            bytesPerSourceDay = (double) file.getSize() / sources * (double) LogDayFiles::secondsPerDay / (double) secondsMeasuredForSize;
        }

        state.counters["bytes_per_source_day"] = bytesPerSourceDay;
    }
    BENCHMARK (BM_LogFileOfAnHourOf128Sources)->Unit (benchmark::kSecond)->Iterations (1);
}
