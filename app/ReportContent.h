#pragma once

#include "app/PanelLog.h"
#include "app/ReportFigures.h"

#include <memory>
#include <vector>

/** What a summary report (JSON or PDF) says: the range, and for each panel its source, the
    figures over the whole range and those of each programme that overlaps it. */
struct ReportContent
{
    struct ProgrammeFigures
    {
        LoggedProgramme programme;
        ReportFigures figures;   // over the part of the programme inside the range
    };

    struct Panel
    {
        std::unique_ptr<PanelLog> log;
        ReportFigures figures;
        std::vector<ProgrammeFigures> programmes;
    };

    juce::int64 fromUtcMs = 0, toUtcMs = 0;
    std::vector<Panel> panels;   // in panel order

    /** Works out every panel's figures from its log and the programmes read. */
    void summarise (const std::vector<LoggedProgramme>& programmes);

    /** Whole seconds from a time in milliseconds, rounded up: the first logged second at or after it. */
    static juce::int64 secondAtOrAfter (juce::int64 utcMs) noexcept;
};
