// A day's report of a full grid: 16 sources logged every second for 24 hours (16 x 86,400
// rows, written once into a temporary log folder), reported as CSV, JSON and PDF the way
// `Tarnowell report` does, into a file.
//   build/release/bench/ReportBench --benchmark_repetitions=3
// The time is the wall time of one whole report. TARNOWELL_BENCH_KEEP_REPORTS=FOLDER keeps
// copies of the reports there, to look at.

#include <benchmark/benchmark.h>

#include "app/IsoTime.h"
#include "app/ReportWriter.h"
#include "support/LogFixture.h"
#include "support/TemporaryFolder.h"

#include <cmath>
#include <iostream>

namespace
{
    constexpr int panels = 16;
    constexpr int hours = 24;
    constexpr int secondsPerHour = 3600;
    constexpr juce::int64 msPerSecond = 1000;
    constexpr const char* formatNames[] = { "csv", "json", "pdf" };   // by ReportRequest::Format

    /** The log, written on first use: each source at its own level that moves hour by hour. */
    struct DayOfLog
    {
        testsupport::TemporaryFolder temporary { "tarnowell-bench-" };
        juce::File folder = temporary.getChildFile ("log");
        juce::int64 start = *IsoTime::parseUtcMs ("2026-12-13T00:00:00Z") / msPerSecond;

        DayOfLog()
        {
            testsupport::LogFixture log (folder);
            log.execute (start, "PRAGMA synchronous=OFF");

            for (int panel = 1; panel <= panels; ++panel)
            {
                testsupport::LogFixture::Source source;
                source.panel = panel;
                source.name = "http://127.0.0.1:8000/panel" + std::to_string (panel) + ".m3u8";
                const auto id = log.addSource (start, source);

                for (int hour = 0; hour < hours; ++hour)
                {
                    const auto level = -23.0 + 3.0 * std::sin (panel + hour * 0.7);
                    log.addSeconds (start + hour * secondsPerHour, secondsPerHour, id,
                                    testsupport::LogFixture::steady (level, level + 18.0));
                }
            }
        }
    };

    const DayOfLog& dayOfLog()
    {
        static const DayOfLog log;
        return log;
    }

    void writeReport (benchmark::State& state, ReportRequest::Format format)
    {
        const auto& log = dayOfLog();
        ReportRequest request;
        request.fromUtcMs = log.start * msPerSecond;
        request.toUtcMs = request.fromUtcMs + ReportRequest::defaultSpanMs;
        request.format = format;
        request.logFolder = log.folder;
        request.output = log.temporary.getChildFile ("report");

        for (auto _ : state)
        {
            const auto outcome = ReportWriter::write (request, std::cout);

            if (! outcome.succeeded())
                state.SkipWithError (outcome.detail.toRawUTF8());
        }

        state.counters["bytes"] = (double) request.output.getSize();

        if (const auto keep = juce::SystemStats::getEnvironmentVariable ("TARNOWELL_BENCH_KEEP_REPORTS", {}); keep.isNotEmpty())
            request.output.copyFileTo (juce::File (keep).getChildFile ("report." + juce::String (formatNames[(int) format])));
    }

    void BM_ReportCsv (benchmark::State& state)    { writeReport (state, ReportRequest::Format::csv); }
    void BM_ReportJson (benchmark::State& state)   { writeReport (state, ReportRequest::Format::json); }
    void BM_ReportPdf (benchmark::State& state)    { writeReport (state, ReportRequest::Format::pdf); }
}

BENCHMARK (BM_ReportCsv)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_ReportJson)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_ReportPdf)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

BENCHMARK_MAIN();
