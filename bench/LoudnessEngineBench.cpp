// Engine throughput against the floor: ebur128_add_frames_float alone, with the modes the engine
// opens the library with, on the same audio, in the same process. Each block size runs the floor
// and then the engine, so the two stand side by side in the output; then the engine again with a
// programme running.
//   build/release/bench/LoudnessEngineBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// "frames/s" is items per second; "rtf" is seconds of 48 kHz stereo audio measured per second.

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include "metering/LoudnessEngine.h"
#include "support/Signals.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace
{
    constexpr int rate = 48000;
    constexpr unsigned int channels = 2;
    constexpr int allModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA
                           | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;
    constexpr std::size_t blockSizes[] = { 32, 64, 512, 1600, 4096 };
    constexpr std::size_t panels = 16;

    const std::vector<float>& programme()
    {
        static const auto signal = testsignals::makeSines ({ { 10.0, { -23.0, -23.0 } }, { 10.0, { -30.0, -30.0 } } }, rate);
        return signal;
    }

    void report (benchmark::State& state, std::size_t framesDone)
    {
        state.SetItemsProcessed ((int64_t) framesDone);
        state.counters["rtf"] = benchmark::Counter ((double) framesDone / rate, benchmark::Counter::kIsRate);
    }

    /** Walks the programme in blocks, wrapping at its end. */
    struct BlockCursor
    {
        const float* next (std::size_t frames)
        {
            const auto total = programme().size() / channels;

            if (position + frames > total)
                position = 0;

            const auto* p = programme().data() + position * channels;
            position += frames;
            return p;
        }

        std::size_t position = 0;
    };

    struct LibraryState
    {
        LibraryState() : st (ebur128_init (channels, rate, allModes))
        {
            ebur128_set_channel (st, 0, EBUR128_LEFT);
            ebur128_set_channel (st, 1, EBUR128_RIGHT);
        }

        ~LibraryState()   { ebur128_destroy (&st); }

        ebur128_state* st;
    };
}

static void FloorAddFrames (benchmark::State& state)
{
    const auto block = (std::size_t) state.range (0);
    LibraryState library;
    BlockCursor cursor;
    std::size_t done = 0;

    for (auto _ : state)
    {
        ebur128_add_frames_float (library.st, cursor.next (block), block);
        done += block;
    }

    report (state, done);
}

/** The engine's device path, optionally with a programme running beside the measurement. */
static void EngineAnalyseBlock (benchmark::State& state, bool programmeRunning)
{
    const auto block = (std::size_t) state.range (0);
    LoudnessEngine engine;
    engine.prepare (rate, channels);

    if (programmeRunning)
        engine.startProgramme();
    BlockCursor cursor;
    std::size_t done = 0;

    for (auto _ : state)
    {
        engine.analyseBlock (cursor.next (block), block);
        done += block;
    }

    report (state, done);
}

/** RESET pressed on a wall of sixteen panels: one reset of each engine, on one thread. */
static void BM_ResetSixteenEngines (benchmark::State& state)
{
    std::array<std::unique_ptr<LoudnessEngine>, panels> engines;
    const auto second = testsignals::makeSine (1.0, -20.0, (int) channels, rate);

    for (auto& e : engines)
    {
        e = std::make_unique<LoudnessEngine>();
        e->prepare (rate, channels);
        e->analyseBlock (second.data(), second.size() / channels);
    }

    for (auto _ : state)
        for (auto& e : engines)
            e->reset();
}

int main (int argc, char** argv)
{
    for (auto block : blockSizes)
    {
        benchmark::RegisterBenchmark ("FloorAddFrames", FloorAddFrames)->Arg ((int64_t) block);
        benchmark::RegisterBenchmark ("EngineAnalyseBlock", EngineAnalyseBlock, false)->Arg ((int64_t) block);
        benchmark::RegisterBenchmark ("EngineWithProgramme", EngineAnalyseBlock, true)->Arg ((int64_t) block);
    }

    benchmark::RegisterBenchmark ("BM_ResetSixteenEngines", BM_ResetSixteenEngines)->Unit (benchmark::kMillisecond)->UseRealTime();

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
