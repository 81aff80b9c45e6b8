/*
 * Turns a metrics snapshot into Prometheus metric families. A table of thirteen described families
 * is filled with series for each source, each labelled with the source's number and name. Empty
 * families are dropped and the rest are serialised to text. Readings without a finite value add no
 * series, while targets, status, health and counters always do.
 */
#include "app/MetricsExposition.h"

#include "app/LogSourceName.h"
#include "app/ReadingsLine.h"
#include "metering/IntegrationWindowKeys.h"

#include <prometheus/text_serializer.h>

#include <cmath>
#include <optional>
#include <sstream>

namespace
{
    using Family = prometheus::MetricFamily;
    using Metric = prometheus::ClientMetric;
    using Labels = std::vector<Metric::Label>;
    using Entry = MetricsSnapshot::Entry;

    // The health family gets one series per level, so a scrape sees all four states, with 1 on the
    // current one and 0 on the rest.
    constexpr StreamHealth::Level allLevels[] = { StreamHealth::Level::good, StreamHealth::Level::warning,
                                                  StreamHealth::Level::bad, StreamHealth::Level::inactive };


    Labels sourceLabels (const Entry& entry)
    {
        return { { "source", std::to_string (entry.number) },
                 { "name", LogSourceName::of (entry.description).toStdString() } };
    }

    // Takes the labels by value, so the extra label goes onto a copy and the source's base labels
    // stay unchanged for its next series.
    Labels withLabel (Labels labels, const char* name, const std::string& value)
    {
        labels.push_back ({ name, value });
        return labels;
    }

    void addGauge (Family& family, Labels labels, double value)
    {
        Metric metric;
        metric.label = std::move (labels);
        metric.gauge.value = value;
        family.metric.push_back (std::move (metric));
    }

    void addCounter (Family& family, Labels labels, double value)
    {
        Metric metric;
        metric.label = std::move (labels);
        metric.counter.value = value;
        family.metric.push_back (std::move (metric));
    }

    /** A reading's series, if the reading has a value. */
    void addReading (Family& family, Labels labels, const std::optional<double>& reading)
    {
        // A value that is present but NaN or infinite is skipped like an absent one.
        if (reading.has_value() && std::isfinite (*reading))
            addGauge (family, std::move (labels), *reading);
    }

    double oneIf (bool condition)   { return condition ? 1.0 : 0.0; }
}

std::vector<prometheus::MetricFamily> MetricsExposition::familiesOf (const MetricsSnapshot& snapshot)
{
    // The families, in the order they are written.
    enum Index { momentary, shortTerm, integrated, range, truePeak, targetLoudness, targetTolerance, targetTruePeak, up, health,
                 // The indices must follow the order of the rows in described, and familyCount,
                 // last in the enum, sizes the table.
                 reconnects, frames, alarms, familyCount };

    const auto gauge = prometheus::MetricType::Gauge;
    const auto counter = prometheus::MetricType::Counter;
    const Family described[familyCount] = {
        { "tarnowell_momentary_lufs", "Momentary loudness (400 ms window), LUFS.", gauge, {} },
        { "tarnowell_short_term_lufs", "Short-term loudness (3 s window), LUFS.", gauge, {} },
        { "tarnowell_integrated_lufs", "Integrated loudness since the last reset or over the last 10m, 1h or 24h, LUFS.", gauge, {} },
        { "tarnowell_loudness_range_lu", "Loudness range since the last reset, LU.", gauge, {} },
        { "tarnowell_true_peak_dbtp", "Highest true peak since the last reset, dBTP.", gauge, {} },
        { "tarnowell_target_lufs", "Integrated loudness the source's target asks for, LUFS.", gauge, {} },
        { "tarnowell_target_tolerance_lu", "Tolerance around the target loudness, LU.", gauge, {} },
        { "tarnowell_target_true_peak_dbtp", "Highest true peak the source's target allows, dBTP.", gauge, {} },
        { "tarnowell_source_up", "1 while the source's audio flows, else 0.", gauge, {} },
        { "tarnowell_health", "1 for the source's current health level, 0 for the others.", gauge, {} },
        { "tarnowell_reconnects_total", "Reconnect attempts of a stream source so far.", counter, {} },
        { "tarnowell_frames_analysed_total", "Audio frames the source's meter has analysed.", counter, {} },
        { "tarnowell_alarm_active", "1 while the alarm is raised, 0 otherwise, for every alarm not switched off.", gauge, {} },
    };

    // Copies the table, so each call starts with empty metric lists.
    std::vector<Family> all (std::begin (described), std::end (described));

    for (const auto& entry : snapshot.sources)
    {
        const auto labels = sourceLabels (entry);
        const auto& readings = entry.readings;

        addReading (all[momentary], labels, readings.momentary);
        addReading (all[shortTerm], labels, readings.shortTerm);

        // One series per integration window, labelled with its key: three windows with values and
        // one without give three series.
        for (const auto window : IntegrationWindowKeys::all)
            addReading (all[integrated], withLabel (labels, "window", IntegrationWindowKeys::keyOf (window)), readings.integratedOver (window));

        addReading (all[range], labels, readings.loudnessRange);
        addReading (all[truePeak], labels, readings.truePeak);
        addGauge (all[targetLoudness], labels, entry.target.loudness);
        addGauge (all[targetTolerance], labels, entry.target.tolerance);
        addGauge (all[targetTruePeak], labels, entry.target.truePeakLimit);
        addGauge (all[up], labels, oneIf (entry.status.delivering));

        for (const auto level : allLevels)
            addGauge (all[health], withLabel (labels, "state", ReadingsLine::levelWord (level)), oneIf (entry.status.healthLevel == level));

        addCounter (all[reconnects], labels, (double) entry.status.reconnects);
        addCounter (all[frames], labels, (double) readings.framesAnalysed);

        // Only alarm kinds the source watches get a series, and a watched kind that is not raised
        // reads 0.
        for (const auto kind : AlarmKinds::all)
            if (entry.watchedAlarms.contains (kind))
                addGauge (all[alarms], withLabel (labels, "alarm", AlarmKinds::keyOf (kind)), oneIf (entry.status.alarms.contains (kind)));
    }

    // A family without a series would be a HELP and TYPE for nothing.
    std::vector<Family> families;

    // With no sources every family is empty, so the result is empty and textOf writes no families.
    for (auto& family : all)
        if (! family.metric.empty())
            families.push_back (std::move (family));

    return families;
}

std::string MetricsExposition::textOf (const MetricsSnapshot& snapshot)
{
    std::ostringstream text;
    // The serializer writes each family's HELP and TYPE lines ahead of its samples.
    prometheus::TextSerializer().Serialize (text, familiesOf (snapshot));
    return text.str();
}
