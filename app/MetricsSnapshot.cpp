#include "app/MetricsSnapshot.h"

#include "metering/LoudnessEngine.h"
#include "sources/Monitor.h"

namespace
{
    /** The kinds a source is watched for: every kind, until alarms can be switched off. */
    AlarmSet watchedAlarmsOf (const Source&)
    {
        AlarmSet watched;

        for (const auto kind : AlarmKinds::all)
            watched.set (kind);

        return watched;
    }
}

MetricsSnapshot MetricsSnapshot::take (const Monitor& monitor, juce::int64 utcMs)
{
    MetricsSnapshot snapshot;
    snapshot.utcMs = utcMs;
    snapshot.sources.reserve ((size_t) monitor.size());

    for (int i = 0; i < monitor.size(); ++i)
    {
        const auto& source = *monitor.get (i);
        snapshot.sources.push_back ({ i + 1, source.describe(), source.getEngine().getReadings(), source.getStatus(),
                                      MetricsTarget::of (source.getTargetKey()), watchedAlarmsOf (source) });
    }

    return snapshot;
}
