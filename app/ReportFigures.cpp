/*
 * Computes one panel's report figures over a half-open span of its logged seconds and turns them
 * into a pass or fail verdict. `of` walks the seconds once, keeping the highest readings and
 * counting short-term readings and outages. It then gets integrated loudness and range from the
 * span's slice energies and judges both against the panel's target. `passed` and `verdict` read
 * only the judgements `of` stored.
 */
#include "app/ReportFigures.h"

#include "metering/GatedLoudness.h"

#include <algorithm>

namespace
{
    // A second without a value leaves `highest` unchanged; on the first value, value_or supplies
    // that same value, so max adopts it.
    void keepHighest (std::optional<double>& highest, std::int32_t hundredths)
    {
        if (const auto value = PanelLog::valueOf (hundredths))
            highest = std::max (*value, highest.value_or (*value));
    }
}

bool ReportFigures::passed() const noexcept
{
    // Only the integrated judgement `within` passes; nearLimit and overLimit do not.
    return integratedMeaning == LoudnessTarget::Meaning::within && ! truePeakOverLimit;
}

std::string ReportFigures::verdict() const
{
    if (passed())
        return "pass";

    std::string failures;
    // The first failure gets the "fail: " prefix and each later one ", ", e.g. "fail: integrated
    // loudness above the target, true peak over the limit".
    const auto add = [&failures] (const char* failure) { failures += (failures.empty() ? "fail: " : ", ") + std::string (failure); };

    switch (integratedMeaning)
    {
        case LoudnessTarget::Meaning::below:    add ("integrated loudness below the target"); break;
        case LoudnessTarget::Meaning::above:    add ("integrated loudness above the target"); break;
        case LoudnessTarget::Meaning::unjudged: add ("no integrated loudness"); break;
        case LoudnessTarget::Meaning::within:
        case LoudnessTarget::Meaning::nearLimit:
        case LoudnessTarget::Meaning::overLimit: break;
    }

    if (truePeakOverLimit)
        add ("true peak over the limit");

    return failures;
}

ReportFigures ReportFigures::of (const PanelLog& panel, std::size_t first, std::size_t last)
{
    ReportFigures figures;
    const auto target = panel.source.target();
    const auto& seconds = panel.getSeconds();
    juce::int64 withShortTerm = 0, inBand = 0;

    // The caller keeps first <= last <= the number of logged seconds, since seconds[i] is indexed
    // without a check.
    for (auto i = first; i < last; ++i)
    {
        const auto& second = seconds[i];
        keepHighest (figures.maxTruePeak, second.truePeak);
        keepHighest (figures.maxShortTerm, second.shortTerm);
        keepHighest (figures.maxMomentary, second.momentary);

        if (const auto shortTerm = PanelLog::valueOf (second.shortTerm))
        {
            ++withShortTerm;
            // Example: 90 seconds with a short-term reading, 81 judged within, gives a share of 81
            // / 90 = 0.9.
            inBand += target.judge (LoudnessTarget::Reading::shortTerm, *shortTerm) == LoudnessTarget::Meaning::within ? 1 : 0;
        }

        figures.outageSeconds += second.outage ? 1 : 0;
    }

    // Counts every second in the span, including those without readings.
    figures.seconds = (juce::int64) (last - first);

    // With no short-term reading the share stays empty rather than 0, avoiding 0 / 0.
    if (withShortTerm > 0)
        figures.shortTermInBandShare = (double) inBand / (double) withShortTerm;

    const auto slices = panel.sliceEnergies (first, last);
    figures.integrated = GatedLoudness::integrated (slices);
    figures.loudnessRange = GatedLoudness::loudnessRange (slices);

    if (figures.integrated)
        figures.integratedMeaning = target.judge (LoudnessTarget::Reading::integrated, *figures.integrated);

    if (figures.maxTruePeak)
        figures.truePeakOverLimit = target.judge (LoudnessTarget::Reading::peak, *figures.maxTruePeak) == LoudnessTarget::Meaning::overLimit;

    return figures;
}
