// Engine throughput against the same libebur128 calls made directly.
//   build/release/bench/LoudnessEngineBench --benchmark_min_time=2
// "frames/s" is items per second; "rtf" is seconds of 48 kHz stereo audio measured per second.

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include "metering/LoudnessEngine.h"
#include "support/Signals.h"

#include <cmath>

namespace
{
    constexpr int rate = 48000;
    constexpr unsigned int channels = 2;
    constexpr int allModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA
                           | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;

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
}

static void EngineAnalyseBlock (benchmark::State& state)
{
    const auto block = (std::size_t) state.range (0);
    LoudnessEngine engine;
    engine.prepare (rate, channels);
    BlockCursor cursor;
    std::size_t done = 0;

    for (auto _ : state)
    {
        engine.analyseBlock (cursor.next (block), block);
        done += block;
    }

    report (state, done);
}

static void DirectLibebur128 (benchmark::State& state)
{
    const auto block = (std::size_t) state.range (0);
    auto* st = ebur128_init (channels, rate, allModes);
    ebur128_set_channel (st, 0, EBUR128_LEFT);
    ebur128_set_channel (st, 1, EBUR128_RIGHT);
    BlockCursor cursor;
    std::size_t done = 0;
    unsigned passes = 0;
    double m = 0, s = 0, i = 0, lra = 0, tp = 0;

    for (auto _ : state)
    {
        ebur128_add_frames_float (st, cursor.next (block), block);
        ebur128_loudness_momentary (st, &m);
        ebur128_loudness_shortterm (st, &s);
        ebur128_loudness_global (st, &i);

        if (++passes % 50 == 0)
        {
            ebur128_loudness_range (st, &lra);

            for (unsigned c = 0; c < channels; ++c)
                ebur128_true_peak (st, c, &tp);
        }

        benchmark::DoNotOptimize (m + s + i + lra + tp);
        done += block;
    }

    ebur128_destroy (&st);
    report (state, done);
}

static void EnginePushAndDrain (benchmark::State& state)
{
    constexpr std::size_t tick = rate / 30;
    LoudnessEngine engine;
    engine.prepare (rate, channels);
    BlockCursor cursor;
    std::size_t done = 0;

    for (auto _ : state)
    {
        engine.pushSamples (cursor.next (tick), tick);
        done += engine.drainAndAnalyse (tick);
    }

    report (state, done);
}

BENCHMARK (EngineAnalyseBlock)->Arg (64)->Arg (512)->Arg (1600);
BENCHMARK (DirectLibebur128)->Arg (64)->Arg (512)->Arg (1600);
BENCHMARK (EnginePushAndDrain);
BENCHMARK_MAIN();
