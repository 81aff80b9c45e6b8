// The metrics probe's cost for a wall of 128 sources: one scrape of /metrics over loopback
// (client and server in this process; wall-clock time and the bytes of the answer, plain and
// gzip-compressed), the text
// alone, the snapshot the message thread takes at every tick (128 sources of a Monitor, streams
// that cannot play), and what scraping once a second costs a core (counter core_percent_at_1Hz,
// from the process's CPU time, the server's threads included).
#include "app/MetricsExposition.h"
#include "app/MetricsServer.h"
#include "sources/Monitor.h"
#include "support/LoopbackHttpClient.h"
#include "support/PlayingEntry.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

namespace
{
    constexpr int sources = 128;
    constexpr double scrapesPerSecond = 1.0;
    constexpr double percent = 100.0;

    bool noFfmpeg()   { return false; }

    /** A wall in full play: every reading has a value, every alarm is watched. */
    MetricsSnapshot wall()
    {
        MetricsSnapshot snapshot;
        snapshot.utcMs = 1780000000000;

        for (int i = 0; i < sources; ++i)
        {
            auto entry = testsupport::playingEntry (i + 1, "https://cdn.example.test/live/channel-" + juce::String (i + 1) + "/index.m3u8?token=x",
                                                    -23.0 - i * 0.01, i % 3);
            entry.readings.integratedLast24Hours = -23.5;
            entry.readings.framesAnalysed = 4147200000ull;

            snapshot.sources.push_back (entry);
        }

        return snapshot;
    }

    double processCpuSeconds()
    {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
               + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    /** range(0): 1 to ask for gzip, as Prometheus does. */
    void ScrapeOf128Sources (benchmark::State& state)
    {
        const std::string headers = state.range (0) != 0 ? "Accept-Encoding: gzip\r\n" : "";
        MetricsServer server ({ MetricsAddress { MetricsAddress::loopbackHost, 0 }, std::nullopt });
        server.publish (std::make_shared<const MetricsSnapshot> (wall()));

        if (server.start().outcome != MetricsServer::Outcome::serving)
            return state.SkipWithError ("the server cannot listen");

        std::size_t bytes = 0;
        const auto cpuBefore = processCpuSeconds();

        for (auto _ : state)
        {
            const auto response = testsupport::LoopbackHttpClient::get (server.getPort(), MetricsServer::metricsPath, headers);
            bytes = testsupport::LoopbackHttpClient::bodyOf (response).size();
            benchmark::DoNotOptimize (response.data());
        }

        const auto cpuPerScrape = (processCpuSeconds() - cpuBefore) / (double) state.iterations();
        state.counters["bytes"] = (double) bytes;
        state.counters["cpu_ms_per_scrape"] = cpuPerScrape * 1000.0;
        state.counters["core_percent_at_1Hz"] = cpuPerScrape * scrapesPerSecond * percent;
    }

    void TextOf128Sources (benchmark::State& state)
    {
        const auto snapshot = wall();

        for (auto _ : state)
            benchmark::DoNotOptimize (MetricsExposition::textOf (snapshot));
    }

    void SnapshotOf128Sources (benchmark::State& state)
    {
        Monitor monitor { &noFfmpeg, &noFfmpeg };

        for (int i = 0; i < sources; ++i)
            monitor.add (SourceDescription::stream ("https://cdn.example.test/live/channel-" + juce::String (i + 1) + "/index.m3u8"));

        monitor.tick (0.0);
        const auto cpuBefore = processCpuSeconds();

        for (auto _ : state)
            benchmark::DoNotOptimize (std::make_shared<const MetricsSnapshot> (MetricsSnapshot::take (monitor, 0)));

        // Taken at every tick of the monitor.
        const auto cpuPerSnapshot = (processCpuSeconds() - cpuBefore) / (double) state.iterations();
        state.counters["core_percent_at_tick_rate"] = cpuPerSnapshot * Monitor::tickHz * percent;
    }
}

BENCHMARK (ScrapeOf128Sources)->ArgName ("gzip")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (TextOf128Sources)->Unit (benchmark::kMillisecond);
BENCHMARK (SnapshotOf128Sources)->Unit (benchmark::kMicrosecond);
