#pragma once

#include "app/MetricsServer.h"
#include "sources/Monitor.h"

#include <juce_events/juce_events.h>

/** A Prometheus probe on a Monitor, in the window and headless alike: a MetricsServer that
    answers from a MetricsSnapshot of every source, taken anew at every tick of the monitor
    (Monitor::tickHz times a second), so that a scrape is never more than a tick old and never
    touches the monitor itself. Create, use and destroy on the message thread, after the Monitor
    is made and before it goes. */
class MetricsProbe : private juce::Timer
{
public:
    static constexpr int snapshotIntervalMs = 1000 / Monitor::tickHz;

    MetricsProbe (Monitor& monitor, MetricsServer::Settings settings);
    ~MetricsProbe() override;

    /** Takes the first snapshot and starts serving. */
    MetricsServer::Started start();

    /** Takes a snapshot of the monitor now and hands it to the server (the timer does too). */
    void publishSnapshot();

    int getPort() const noexcept   { return server.getPort(); }

private:
    void timerCallback() override   { publishSnapshot(); }

    Monitor& monitor;
    MetricsServer server;

    JUCE_DECLARE_NON_COPYABLE (MetricsProbe)
};
