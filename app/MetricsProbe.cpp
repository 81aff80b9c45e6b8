/*
 * Keeps a metrics server fed with Monitor snapshots: one before serving starts, then one per timer
 * tick while it serves.
 */
#include "app/MetricsProbe.h"

#include "sources/Monitor.h"

MetricsProbe::MetricsProbe (Monitor& m, MetricsServer::Settings settings)
    : monitor (m), server (std::move (settings))
{
}

MetricsProbe::~MetricsProbe()
{
    // The timer stops first, so no tick publishes into a server being stopped.
    stopTimer();
    server.stop();
}

MetricsServer::Started MetricsProbe::start()
{
    publishSnapshot();
    const auto started = server.start();

    if (started.outcome == MetricsServer::Outcome::serving)
        startTimer (snapshotIntervalMs);

    return started;
}

void MetricsProbe::publishSnapshot()
{
    server.publish (std::make_shared<const MetricsSnapshot> (MetricsSnapshot::take (monitor, juce::Time::currentTimeMillis())));
}
