#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What a report covers and how it is written: the command line's `report` asks for one, and
    so may the window (the PDF of the last 24 hours of every panel). */
struct ReportRequest
{
    enum class Format { csv, json, pdf };

    /** Which sources: all of them, one panel, or those logged under a name. */
    struct SourceChoice
    {
        std::optional<int> panel;   // counted from 1, as the panels' "#N"
        juce::String name;          // a URL or a device's name; empty with a panel or for all
    };

    static constexpr juce::int64 defaultSpanMs = 24 * 60 * 60 * 1000LL;

    /** The longest range a report covers: 31 days of 16 panels still fit in memory comfortably. */
    static constexpr juce::int64 longestSpanMs = 31 * defaultSpanMs;

    juce::int64 fromUtcMs = 0, toUtcMs = 0;   // [from, to)
    SourceChoice sources;
    Format format = Format::csv;
    juce::File output;        // where the report goes; none: the stream given to the writer
    juce::File logFolder;     // where the day files are read from

    /** Every panel over the last 24 hours before now, as a PDF into the file given. */
    static ReportRequest lastDayAsPdf (const juce::File& output, const juce::File& logFolder, juce::int64 nowUtcMs)
    {
        ReportRequest request;
        request.fromUtcMs = nowUtcMs - defaultSpanMs;
        request.toUtcMs = nowUtcMs;
        request.format = Format::pdf;
        request.output = output;
        request.logFolder = logFolder;
        return request;
    }
};
