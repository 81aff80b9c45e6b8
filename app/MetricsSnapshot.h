#pragma once

#include "metering/LoudnessReadings.h"
#include "metering/LoudnessTarget.h"
#include "sources/AlarmKind.h"
#include "sources/SourceDescription.h"
#include "sources/SourceStatus.h"

#include <juce_core/juce_core.h>

#include <vector>

class Monitor;

/** Every source of a Monitor as it stood at one tick: what the metrics server answers with.
    Taken on the message thread and never changed after, so the server's threads read it
    without a lock; it holds copies only, nothing that points back into the Monitor. */
struct MetricsSnapshot
{
    struct Entry
    {
        int number = 0;                  // the panel's number, 1 for the first
        SourceDescription description;
        LoudnessReadings readings;
        SourceStatus status;
        LoudnessTarget target = LoudnessTarget::of (LoudnessTarget::defaultPreset);
        AlarmSet watchedAlarms;          // the alarm kinds not switched off
    };

    std::vector<Entry> sources;
    juce::int64 utcMs = 0;               // when it was taken, milliseconds since 1970-01-01 UTC

    /** The monitor's sources now. [message thread] */
    static MetricsSnapshot take (const Monitor& monitor, juce::int64 utcMs);
};
