// What the stream decoder costs: an AAC HLS stream (48 kHz stereo, 2-second MPEG-TS segments)
// served from 127.0.0.1, opened, decoded and analysed by a loudness engine on the decoder's
// thread at the stream's real-time pace, measured as the process's CPU time per second of
// audio; and the frame conversion alone.
#include "metering/LoudnessEngine.h"
#include "streams/StreamDecoder.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestMedia.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    constexpr double streamSeconds = 9.0;   // each run lasts as long: it is paced to real time
    constexpr int runsMeasured = 2;
    constexpr int sampleRate = 48000;

    struct HlsFixture
    {
        testsupport::TempFolder folder;
        std::unique_ptr<testsupport::LoopbackHttpServer> server;
        bool ready = false;

        HlsFixture()
        {
            ready = FfmpegLibrary::load() && testsupport::makeSineHls (folder.getFile(), streamSeconds);
            server = std::make_unique<testsupport::LoopbackHttpServer> (folder.path());
        }
    };

    HlsFixture& fixture()
    {
        static HlsFixture f;
        return f;
    }

    void BM_DecodeAndAnalyseAacHls (benchmark::State& state)
    {
        auto& f = fixture();
        if (! f.ready)
            return state.SkipWithError ("FFmpeg or the ffmpeg tool is missing");

        const auto url = f.server->url ("/hls.m3u8");
        double frames = 0.0;

        for (auto _ : state)
        {
            LoudnessEngine engine;
            StreamDecoder decoder;
            decoder.setEngine (&engine);
            decoder.start (url);
            decoder.waitForThreadToExit (-1);
            frames += (double) engine.getFramesAnalysed();
        }

        state.counters["frames/s"] = benchmark::Counter (frames, benchmark::Counter::kIsRate);
        // Seconds of audio per second of the process's CPU time: how many such streams one core keeps up with.
        state.counters["realtime_x"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
    }

    void BM_ConvertFltpStereoFrame (benchmark::State& state)
    {
        constexpr int samples = 1024;   // one AAC frame
        std::vector<float> left (samples, 0.25f), right (samples, -0.25f), scratch;
        uint8_t* planes[] { reinterpret_cast<uint8_t*> (left.data()), reinterpret_cast<uint8_t*> (right.data()) };

        AVFrame frame {};
        frame.format = AV_SAMPLE_FMT_FLTP;
        frame.nb_samples = samples;
        frame.ch_layout.nb_channels = 2;
        frame.extended_data = planes;
        frame.linesize[0] = samples * (int) sizeof (float);

        for (auto _ : state)
        {
            benchmark::DoNotOptimize (convertFrameToInterleaved (&frame, 2, scratch));
            benchmark::ClobberMemory();
        }

        state.counters["frames/s"] = benchmark::Counter ((double) state.iterations() * samples, benchmark::Counter::kIsRate);
    }
}

BENCHMARK (BM_DecodeAndAnalyseAacHls)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations (runsMeasured);
BENCHMARK (BM_ConvertFltpStereoFrame);
