/*
 * Builds the JSON report text from report content: the range, program and version, then for each
 * panel its target, its figures over the whole range, and each programme's own figures.
 * ordered_json keeps keys in the order they are assigned, so the fields come out in the sequence
 * written here. A missing reading becomes JSON null rather than being left out.
 */
#include "app/ReportJson.h"

#include "app/IsoTime.h"
#include "app/ReportNumbers.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace
{
    constexpr juce::int64 msPerSecond = 1000;

    nlohmann::ordered_json reading (const std::optional<double>& value)
    {
        // A default-constructed ordered_json is null, so an absent reading still appears as a key
        // with null.
        return value ? nlohmann::ordered_json (ReportNumbers::rounded (*value)) : nlohmann::ordered_json();
    }

    void addFigures (nlohmann::ordered_json& object, const ReportFigures& figures)
    {
        object["seconds"] = figures.seconds;
        object["integrated_lufs"] = reading (figures.integrated);
        object["loudness_range_lu"] = reading (figures.loudnessRange);
        object["max_true_peak_dbtp"] = reading (figures.maxTruePeak);
        object["max_short_term_lufs"] = reading (figures.maxShortTerm);
        object["max_momentary_lufs"] = reading (figures.maxMomentary);
        // Three decimals: a share of 0.97345 becomes 973.45, rounds to 973 and is divided back to
        // 0.973.
        object["short_term_in_band_share"] = figures.shortTermInBandShare
                                                 ? nlohmann::ordered_json (std::round (*figures.shortTermInBandShare * ReportJson::shareSteps) / ReportJson::shareSteps)
                                                 : nlohmann::ordered_json();
        object["outage_seconds"] = figures.outageSeconds;
        object["verdict"] = figures.verdict();
    }

    std::string timeOf (juce::int64 utcMs)
    {
        // Integer division drops the milliseconds, so 1,500 ms is written as second 1.
        return IsoTime::utcSeconds (utcMs / msPerSecond).toStdString();
    }
}

std::string ReportJson::make (const ReportContent& content)
{
    nlohmann::ordered_json report;
    report["program"] = "Tarnowell";
    report["version"] = JUCE_APPLICATION_VERSION_STRING;
    report["from"] = timeOf (content.fromUtcMs);
    report["to"] = timeOf (content.toUtcMs);
    report["sources"] = nlohmann::ordered_json::array();

    for (const auto& panel : content.panels)
    {
        const auto& source = panel.log->source;
        const auto target = source.target();
        nlohmann::ordered_json entry;
        entry["panel"] = source.panel;
        entry["kind"] = source.kind;
        entry["name"] = source.name;
        // short_term_band_lu comes from toleranceFor(shortTerm), the band used for the in-band
        // share, not the plain tolerance.
        entry["target"] = { { "key", source.targetKey },
                            { "name", source.targetName },
                            { "loudness_lufs", ReportNumbers::rounded (target.loudness) },
                            { "tolerance_lu", ReportNumbers::rounded (target.tolerance) },
                            { "true_peak_limit_dbtp", ReportNumbers::rounded (target.truePeakLimit) },
                            { "short_term_band_lu", ReportNumbers::rounded (target.toleranceFor (LoudnessTarget::Reading::shortTerm)) } };
        addFigures (entry, panel.figures);
        entry["programmes"] = nlohmann::ordered_json::array();

        for (const auto& programme : panel.programmes)
        {
            nlohmann::ordered_json item;
            item["name"] = programme.programme.name;
            item["start"] = timeOf (programme.programme.startMs);
            item["end"] = timeOf (programme.programme.endMs);
            // The verdict stored in the log for this programme, written beside the verdict
            // recomputed by addFigures below.
            item["logged_verdict"] = programme.programme.verdict;
            addFigures (item, programme.figures);
            entry["programmes"].push_back (item);
        }

        report["sources"].push_back (entry);
    }

    // Text from the log that is not valid UTF-8 comes out with U+FFFD in its place.
    return report.dump (2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
