#pragma once

#include "app/PanelLog.h"
#include "metering/LoudnessTarget.h"

#include <optional>
#include <string>

/** The figures of one panel over a span of its logged seconds, and their verdict against the
    panel's target.

    Integrated loudness and loudness range are computed afresh from the span's slices
    (GatedLoudness), not taken from the readings logged, which ran since the last RESET. The
    short-term share counts the seconds with a short-term reading that lay within the band the
    panel shows for it: the target's tolerance widened by LoudnessTarget::shortTermWidening,
    judged as the panel judges it. The verdict passes when the integrated loudness lies within
    the target's tolerance and no true peak went over the limit; a span without an integrated
    loudness (silence, or too little audio) does not pass.
*/
struct ReportFigures
{
    std::optional<double> integrated, loudnessRange, maxTruePeak, maxShortTerm, maxMomentary;
    std::optional<double> shortTermInBandShare;   // 0 to 1, none without short-term readings
    juce::int64 seconds = 0, outageSeconds = 0;

    LoudnessTarget::Meaning integratedMeaning = LoudnessTarget::Meaning::unjudged;
    bool truePeakOverLimit = false;

    bool passed() const noexcept;

    /** "pass", or "fail: " and what failed, such as "integrated loudness above the target". */
    std::string verdict() const;

    /** The figures of the seconds [first, last) of a panel. */
    static ReportFigures of (const PanelLog& panel, std::size_t first, std::size_t last);
};
