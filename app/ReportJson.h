#pragma once

#include "app/ReportContent.h"

#include <string>

/** The JSON report: one object with the range, the program and, per source, its target, the
    figures over the range (ReportFigures) and those of each programme in it.

        {"program":"Tarnowell","version":"0.1.0","from":"2026-12-13T00:00:00Z","to":"...",
         "sources":[{"panel":1,"kind":"stream","name":"http://...",
           "target":{"key":"ebu-r128","name":"EBU R128 -23","loudness_lufs":-23.0,"tolerance_lu":1.0,
                     "true_peak_limit_dbtp":-1.0,"short_term_band_lu":5.0},
           "seconds":86400,"integrated_lufs":-23.0,"loudness_range_lu":4.2,"max_true_peak_dbtp":-3.1,
           "max_short_term_lufs":-18.2,"max_momentary_lufs":-15.0,"short_term_in_band_share":0.973,
           "outage_seconds":12,"verdict":"pass",
           "programmes":[{"name":"News","start":"...","end":"...","logged_verdict":"pass", ...figures}]}]}

    Readings have one decimal and are null without a value; the share has three decimals.
*/
class ReportJson
{
public:
    static constexpr double shareSteps = 1000.0;

    static std::string make (const ReportContent& content);
};
