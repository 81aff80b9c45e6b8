#pragma once

#include "app/LoudnessLog.h"
#include "app/MetricsProbe.h"
#include "app/StopSignals.h"
#include "sources/Monitor.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

class CommandLine;
class SessionFile;

/** A run without a window (Tarnowell --headless): measures the sources in a Monitor and prints
    every source's readings once a second as ReadingsLine JSON lines, each flushed at once, until
    its duration is over or it is asked to stop (StopSignals); then it reports the exit status.
    It writes the loudness log as the window does, unless told not to, and serves metrics
    when asked to (--metrics).

    It touches nothing of the desktop, so it needs no display, and neither takes the
    single-instance lock nor hands anything over nor writes the session: any number of headless
    runs measure beside each other and beside a window. Create, use and destroy on the message
    thread.
*/
class HeadlessRun : private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 100;      // how soon a stop or the end of the duration is seen
    static constexpr double printIntervalMs = 1000.0;
    static constexpr int outputFailedStatus = 1;    // stdout went away (a closed pipe, a full disk)
    static constexpr int metricsFailedStatus = 1;   // the metrics server could not listen

    /** Starts measuring the sources at once; the first lines come a second later.
        onFinished gets the exit status (0 for a duration over or a stop) once, on the message
        thread; the owner may destroy the run then. */
    HeadlessRun (const std::vector<SourceDescription>& sources, std::optional<double> durationSeconds,
                 std::ostream& output, std::function<void (int exitStatus)> onFinished);

    /** Writes the loudness log into the folder from now on, keeping keepDays days of it. */
    void startLog (const juce::File& folder, int keepDays);

    /** Serves the metrics of the run's sources (MetricsProbe); false, said on stderr, when the
        server cannot listen. */
    bool startMetrics (MetricsServer::Settings settings);

    /** The run's probe, once started. */
    const MetricsProbe* getMetricsProbe() const noexcept   { return metrics.get(); }
    ~HeadlessRun() override;

    /** What a headless run measures: the sources of the command line, else (without --fresh)
        the saved session's, else the default input device. The session is only read. */
    static std::vector<SourceDescription> chooseSources (const CommandLine& commandLine, const SessionFile& session);

private:
    void timerCallback() override;
    bool printReadings();
    void finish (int exitStatus);

    Monitor monitor;
    std::unique_ptr<LoudnessLog> log;   // goes before the monitor
    std::unique_ptr<MetricsProbe> metrics;   // goes before the monitor
    StopSignals stopSignals;
    std::ostream& output;
    std::function<void (int)> onFinished;
    double nextPrintMs = 0.0;
    double endMs = 0.0;   // 0: until stopped

    JUCE_DECLARE_NON_COPYABLE (HeadlessRun)
};
