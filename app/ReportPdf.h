#pragma once

#include "app/ReportContent.h"

#include <optional>
#include <string>

/** The PDF report, drawn with libharu: a landscape A4 page per source with the verdict, the
    table of figures (as in the JSON report), its programmes, and a plot of the range: the
    short-term loudness as each minute's lowest to highest reading, the highest true peak of
    each minute, the target's short-term band behind them and minutes with an outage shaded.

    All words and numbers are real text in the PDF's standard Helvetica, so that they can be
    searched and copied; characters outside Latin-1 are written as "?".
*/
class ReportPdf
{
public:
    /** The PDF's bytes, or nothing when libharu failed (with the reason in `problem`). */
    static std::optional<std::string> make (const ReportContent& content, std::string& problem);

    static constexpr int secondsPerPlotColumn = 60;
    static constexpr double plotLowestDb = -60.0, plotHighestDb = 5.0;

    /** The page (A4 landscape) and the plot's frame on it, in points from the lower left. */
    static constexpr float pageWidth = 842.0f, pageHeight = 595.0f, margin = 40.0f;
    static constexpr float plotLeft = 70.0f, plotBottom = 50.0f, plotRight = pageWidth - margin, plotTop = 300.0f;
};
