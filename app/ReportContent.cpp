/*
 * Fills each panel's figures from its log: once over the whole log, then for each programme on the
 * same panel, clipped to the report range.
 */
#include "app/ReportContent.h"

#include <algorithm>

namespace
{
    constexpr juce::int64 msPerSecond = 1000;
}

juce::int64 ReportContent::secondAtOrAfter (juce::int64 utcMs) noexcept
{
    // Rounds up for positive times: 1500 ms gives second 2, and 2000 ms gives second 2.
    return utcMs / msPerSecond + (utcMs % msPerSecond > 0 ? 1 : 0);
}

void ReportContent::summarise (const std::vector<LoggedProgramme>& programmes)
{
    for (auto& panel : panels)
    {
        const auto& seconds = panel.log->getSeconds();
        panel.figures = ReportFigures::of (*panel.log, 0, seconds.size());
        // Cleared so that summarising twice does not list programmes twice.
        panel.programmes.clear();

        for (const auto& programme : programmes)
        {
            if (programme.panel != panel.log->source.panel)
                continue;

            // Clipped to the range and half-open, so the second at the programme's end is left
            // out.
            const auto [first, last] = panel.log->span (secondAtOrAfter (std::max (programme.startMs, fromUtcMs)),
                                                         secondAtOrAfter (std::min (programme.endMs, toUtcMs)));
            panel.programmes.push_back ({ programme, ReportFigures::of (*panel.log, first, last) });
        }
    }
}
