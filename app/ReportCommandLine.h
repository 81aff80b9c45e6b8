#pragma once

#include "app/ReportRequest.h"

#include <juce_core/juce_core.h>

/** The arguments of `Tarnowell report`, after the word "report":

        [--from TIME] [--to TIME] [--source N|NAME] --format csv|json|pdf [--out FILE]

    TIME is ISO 8601 with "Z" or an offset (IsoTime); the range defaults to the 24 hours before
    now (or before --to, or after --from). --source takes a panel number or the name a source
    was logged under (a URL, or a device's name, with or without "device:"). A PDF needs --out:
    it is not text for a terminal. Arguments are untrusted: anything else refuses the line.
*/
class ReportCommandLine
{
public:
    /** Reads the arguments; the log folder comes from LogFolder, "now" from the caller. */
    static ReportCommandLine parse (const juce::StringArray& arguments, juce::int64 nowUtcMs, const juce::File& logFolder);

    static juce::String usage();

    bool isValid() const noexcept     { return problem.isEmpty(); }

    ReportRequest request;
    juce::String problem;   // why the line was refused; empty when it was not

private:
    bool take (const juce::String& option, const juce::String& value);
};
