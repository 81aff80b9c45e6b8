/*
 * Copies each source of a Monitor, in the monitor's order, into one MetricsSnapshot stamped with
 * the given time, so readers on other threads never touch the live sources.
 */
#include "app/MetricsSnapshot.h"

#include "metering/LoudnessEngine.h"
#include "sources/Monitor.h"

MetricsSnapshot MetricsSnapshot::take (const Monitor& monitor, juce::int64 utcMs)
{
    MetricsSnapshot snapshot;
    snapshot.utcMs = utcMs;
    snapshot.sources.reserve ((size_t) monitor.size());

    for (int i = 0; i < monitor.size(); ++i)
    {
        const auto& source = *monitor.get (i);

        // The kinds a source is watched for: those not switched off.
        AlarmSet watched;

        // A kind in the source's disabled list is cleared; every other kind is set.
        for (const auto kind : AlarmKinds::all)
            watched.set (kind, ! source.getDisabledAlarms().contains (kind));

        snapshot.sources.push_back ({ i + 1, source.describe(), source.getEngine().getReadings(), source.getStatus(),
                                      source.getTarget(), watched });
    }

    return snapshot;
}
