#pragma once

#include "app/MetricsSnapshot.h"

#include <prometheus/metric_family.h>

#include <string>
#include <vector>

/** A snapshot in the Prometheus text format, as /metrics answers it. Every series carries the
    labels source="N" (the panel's number) and name (LogSourceName: a device's name, or a URL
    without credentials, query and fragment):

        tarnowell_momentary_lufs, tarnowell_short_term_lufs        gauges, LUFS
        tarnowell_integrated_lufs{window="reset"|"10m"|"1h"|"24h"}  gauge, LUFS
        tarnowell_loudness_range_lu, tarnowell_true_peak_dbtp      gauges
        tarnowell_target_lufs, tarnowell_target_tolerance_lu       the source's target
        tarnowell_source_up                                        1 while audio flows, else 0
        tarnowell_health{state="good"|"warning"|"bad"|"inactive"}  1 for the current level
        tarnowell_reconnects_total, tarnowell_frames_analysed_total counters
        tarnowell_alarm_active{alarm=<kind's key>}                 1/0 per kind not switched off

    A reading without a value is left out (no series), never written as a floor. The families
    are built as prometheus-cpp values and written by its TextSerializer, which escapes the
    label values. [any thread]
*/
class MetricsExposition
{
public:
    static std::vector<prometheus::MetricFamily> familiesOf (const MetricsSnapshot& snapshot);

    /** The text of the families: "text/plain; version=0.0.4". */
    static std::string textOf (const MetricsSnapshot& snapshot);

    static constexpr const char* contentType = "text/plain; version=0.0.4; charset=utf-8";
};
