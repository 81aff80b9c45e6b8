#pragma once

#include "app/ReportOutcome.h"
#include "app/ReportRequest.h"

#include <ostream>

/** Writes a report of the loudness log: reads the day files of the request's range, selects
    the sources, and writes CSV, JSON or PDF.

    Nothing is ever half written. A report for a file is made in a temporary file beside it,
    which replaces the file only once it is complete; a report for a stream is made in memory
    and handed over whole. Any outcome other than written leaves the file as it was (or
    absent) and the stream untouched.

    Runs on whatever thread calls it; it touches nothing but the log files and its output. The
    window may call it on a background thread with ReportRequest::lastDayAsPdf.
*/
class ReportWriter
{
public:
    /** Writes the report to request.output, or to `standardOutput` when none is given. */
    static ReportOutcome write (const ReportRequest& request, std::ostream& standardOutput);

    /** Writes the report to request.output, which must be given (the window's "Report..."). */
    static ReportOutcome write (const ReportRequest& request);
};
