/*
 * Runs a Monitor without a window. Construction adds the sources, starts ticking and starts a 100
 * ms timer. The timer prints every source's readings each second and ends the run on a stop
 * request or when the duration is over. finish hands the exit status to the callback.
 */
#include "app/HeadlessRun.h"

#include "app/CommandLine.h"
#include "app/ReadingsLine.h"
#include "app/SessionFile.h"
#include "metering/LoudnessEngine.h"

#include <cmath>
#include <iostream>
#include <utility>

namespace
{
    constexpr double msPerSecond = 1000.0;

    double monotonicMs()    { return juce::Time::getMillisecondCounterHiRes(); }
}

HeadlessRun::HeadlessRun (const std::vector<SourceDescription>& sources, std::optional<double> durationSeconds,
                          std::ostream& out, std::function<void (int)> finished)
    : output (out), onFinished (std::move (finished))
{
    // A source the monitor cannot add is reported on stderr and skipped; the run goes on with the
    // rest.
    for (const auto& source : sources)
        if (monitor.add (source) == nullptr)
            std::cerr << "Tarnowell: cannot measure " << CommandLine::argumentFor (source) << std::endl;

    monitor.startTicking();

    const auto startMs = monotonicMs();
    nextPrintMs = startMs + printIntervalMs;
    // A 2.5-second duration started at t ends at t + 2500 ms. Without a duration, endMs stays 0,
    // which the timer reads as running until stopped.
    endMs = durationSeconds.has_value() ? startMs + *durationSeconds * msPerSecond : 0.0;
    startTimer (pollIntervalMs);
}

HeadlessRun::~HeadlessRun()
{
    stopTimer();
    metrics.reset();
    log.reset();
}

bool HeadlessRun::startMetrics (MetricsServer::Settings settings)
{
    metrics = std::make_unique<MetricsProbe> (monitor, std::move (settings));
    const auto started = metrics->start();

    if (started.outcome == MetricsServer::Outcome::serving)
        return true;

    std::cerr << "Tarnowell: " << started.problem << std::endl;
    // A probe that cannot serve is dropped, so getMetricsProbe returns null afterwards.
    metrics.reset();
    return false;
}

void HeadlessRun::startLog (const juce::File& folder, int keepDays)
{
    log = std::make_unique<LoudnessLog> (monitor, folder, keepDays, std::cerr);
}

std::vector<SourceDescription> HeadlessRun::chooseSources (const CommandLine& commandLine, const SessionFile& session)
{
    auto sources = commandLine.sources;

    // A file that cannot be read measures nothing of it, and stays as it is.
    if (sources.empty() && ! commandLine.fresh)
    {
        const auto saved = session.load();
        sources = saved.panels;

        if (saved.outcome == SessionFile::Loaded::Outcome::unreadable)
            std::cerr << "Tarnowell: the saved session cannot be read (" << saved.problem << ")" << std::endl;
    }

    // With no sources at all, the run measures the device with an empty name.
    if (sources.empty())
        sources.push_back (SourceDescription::device ({}));

    return sources;
}

void HeadlessRun::timerCallback()
{
    const auto nowMs = monotonicMs();

    // Once a second (seconds missed while the message thread stalled are skipped, not printed
    // in a burst), then the end: a run of N seconds prints N times.
    if (nowMs >= nextPrintMs)
    {
        // With nextPrintMs at 1000 and now at 3500, floor(2500 / 1000 + 1) = 3 moves nextPrintMs
        // to 4000, after a single print now.
        nextPrintMs += printIntervalMs * std::floor ((nowMs - nextPrintMs) / printIntervalMs + 1.0);

        if (! printReadings())
            return finish (outputFailedStatus);
    }

    if (StopSignals::isRequested() || (endMs > 0.0 && nowMs >= endMs))
        finish (0);
}

bool HeadlessRun::printReadings()
{
    const auto utcMs = juce::Time::currentTimeMillis();

    for (int i = 0; i < monitor.size(); ++i)
    {
        const auto& source = *monitor.get (i);
        output << ReadingsLine::make (i + 1, source.describe(), source.getEngine().getReadings(), source.getStatus(), utcMs)
               << '\n' << std::flush;
    }

    // A failed write leaves the stream not good, which makes the timer end the run with
    // outputFailedStatus.
    return output.good();
}

void HeadlessRun::finish (int exitStatus)
{
    stopTimer();

    // exchange empties onFinished before calling it, so any later finish does nothing.
    if (onFinished != nullptr)
        std::exchange (onFinished, nullptr) (exitStatus);
}
