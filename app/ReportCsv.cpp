/*
 * Writes the CSV report's header and rows in header order, quoting only the fields that need it.
 */
#include "app/ReportCsv.h"

#include "app/IsoTime.h"
#include "app/ReportNumbers.h"

void ReportCsv::writeHeader (std::ostream& out)
{
    out << header << lineEnd;
}

void ReportCsv::writeRow (std::ostream& out, const LoggedSecond& second)
{
    out << IsoTime::utcSeconds (second.time) << ',' << second.panel;

    // The six reading columns, in the header's order.
    for (const auto* reading : { &second.momentary, &second.shortTerm, &second.integrated, &second.loudnessRange,
                                 &second.truePeak, &second.samplePeak })
        out << ',' << ReportNumbers::oneDecimal (*reading);

    out << ',' << second.frames << ',' << quoted (second.healthText) << lineEnd;
}

std::string ReportCsv::quoted (const std::string& field)
{
    // A field with none of these characters is written as it is.
    if (field.find_first_of (",\"\r\n") == std::string::npos)
        return field;

    std::string text = "\"";

    for (const auto c : field)
    {
        // Quotes are doubled: a"b becomes "a""b".
        if (c == '"')
            text += '"';

        text += c;
    }

    return text + "\"";
}
