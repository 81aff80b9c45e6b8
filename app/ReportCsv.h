#pragma once

#include "app/LoggedRows.h"

#include <ostream>
#include <string>

/** The CSV report: one row per source per logged second, in time and then panel order.

        time_utc,source,momentary_lufs,short_term_lufs,integrated_lufs,lra_lu,true_peak_dbtp,sample_peak_dbfs,frames,health

    Times are ISO 8601 UTC, the source is the panel's number, readings have one decimal and a
    reading without a value is an empty cell. Fields are quoted as RFC 4180 says (a health text
    may hold a comma or a quote), and lines end in CR LF.
*/
class ReportCsv
{
public:
    static constexpr const char* header = "time_utc,source,momentary_lufs,short_term_lufs,integrated_lufs,lra_lu,"
                                          "true_peak_dbtp,sample_peak_dbfs,frames,health";
    static constexpr const char* lineEnd = "\r\n";

    static void writeHeader (std::ostream& out);
    static void writeRow (std::ostream& out, const LoggedSecond& second);

    /** A field as RFC 4180 writes it: in quotes, with quotes doubled, when it holds a comma,
        a quote or a line break. */
    static std::string quoted (const std::string& field);
};
