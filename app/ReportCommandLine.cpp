/*
 * Parses the report arguments as option and value pairs, stopping at the first problem. --from and
 * --to are read here as times, and every other option goes through take, which fills the request
 * or sets problem. After the loop it requires --format and, for PDF, --out; it then fills in any
 * missing end of the range from the default span and refuses an empty or reversed range.
 */
#include "app/ReportCommandLine.h"

#include "app/CommandLine.h"
#include "app/IsoTime.h"

namespace
{
    constexpr int mostPanels = 10000;   // far beyond any grid, so a panel number never overflows
}

ReportCommandLine ReportCommandLine::parse (const juce::StringArray& arguments, juce::int64 nowUtcMs, const juce::File& logFolder)
{
    ReportCommandLine line;
    line.request.logFolder = logFolder;
    std::optional<juce::int64> from, to;
    bool formatGiven = false;

    // Stepping by two assumes every option takes a value; the loop ends as soon as problem is set.
    for (int i = 0; i < arguments.size() && line.isValid(); i += 2)
    {
        const auto& option = arguments[i];

        // A bare value, or a lone "--", where an option is expected refuses the line.
        if (! option.startsWith ("--") || option == "--")
        {
            line.problem = "unexpected argument " + option.quoted();
            break;
        }

        if (i + 1 >= arguments.size())
        {
            line.problem = option + " needs a value";
            break;
        }

        const auto& value = arguments[i + 1];

        if (option == "--from" || option == "--to")
        {
            const auto time = IsoTime::parseUtcMs (value);

            if (! time)
                line.problem = option + " needs an ISO 8601 time with Z or an offset, such as 2026-12-13T10:00:00Z";
            else
                (option == "--from" ? from : to) = *time;
        }
        else
        {
            // Set even when the value is bad, since take then sets problem anyway.
            formatGiven = formatGiven || option == "--format";
            line.take (option, value);
        }
    }

    if (line.isValid() && ! formatGiven)
        line.problem = "--format csv|json|pdf is needed";

    if (line.isValid() && line.request.format == ReportRequest::Format::pdf && line.request.output == juce::File())
        line.problem = "a PDF report needs --out FILE";

    if (! line.isValid())
        return line;

    // With neither time the range ends now; with only --from it runs one default span after it;
    // with only --to it starts one span before it.
    line.request.toUtcMs = to.value_or (from ? *from + ReportRequest::defaultSpanMs : nowUtcMs);
    line.request.fromUtcMs = from.value_or (line.request.toUtcMs - ReportRequest::defaultSpanMs);

    if (line.request.fromUtcMs >= line.request.toUtcMs)
        line.problem = "--from must be before --to";

    return line;
}

bool ReportCommandLine::take (const juce::String& option, const juce::String& value)
{
    if (option == "--format")
    {
        if (value == "csv")       request.format = ReportRequest::Format::csv;
        else if (value == "json") request.format = ReportRequest::Format::json;
        else if (value == "pdf")  request.format = ReportRequest::Format::pdf;
        else problem = "--format is csv, json or pdf";
    }
    else if (option == "--source")
    {
        if (value.containsOnly ("0123456789") && value.isNotEmpty())
        {
            // More than five digits counts as 0 and is refused, so getIntValue never gets a number
            // too big for an int: "99999999999" is refused.
            const auto panel = value.length() <= 5 ? value.getIntValue() : 0;

            if (panel < 1 || panel > mostPanels)
                problem = "--source needs a panel number from 1 or a source's name";
            else
                request.sources.panel = panel;
        }
        else if (value.isEmpty())
        {
            problem = "--source needs a panel number from 1 or a source's name";
        }
        else
        {
            // "device:NAME" and "NAME" select the same source; the prefix is stripped only when
            // the value starts with it.
            request.sources.name = value.startsWith (CommandLine::devicePrefix) ? value.fromFirstOccurrenceOf (CommandLine::devicePrefix, false, false)
                                                                                : value;
        }
    }
    else if (option == "--out")
    {
        if (value.isEmpty())
            problem = "--out needs a file name";
        else
            request.output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
    }
    else
    {
        problem = "unknown option " + option.quoted();
    }

    return problem.isEmpty();
}

juce::String ReportCommandLine::usage()
{
    return "Tarnowell report [--from TIME] [--to TIME] [--source N|NAME] --format csv|json|pdf [--out FILE]";
}
