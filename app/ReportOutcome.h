#pragma once

#include <juce_core/juce_core.h>

/** How writing a report went. */
struct ReportOutcome
{
    enum class Status
    {
        written,         // the report is complete where it was asked for
        badRange,        // the range is empty, reversed or longer than ReportRequest::longestSpanMs
        noData,          // nothing was logged in the range (for the sources asked for)
        unknownSource,   // no source in the range has the panel number or name asked for
        damagedFile,     // a day's file cannot be read
        unknownVersion,  // a day's file is in a format older or newer than this program's
        cannotWrite      // the report could not be made or saved
    };

    Status status = Status::written;
    juce::String detail;   // one line for the user: what went wrong, and where

    bool succeeded() const noexcept    { return status == Status::written; }
};
