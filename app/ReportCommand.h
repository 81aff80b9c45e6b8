#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

/** `Tarnowell report ...`: reads its arguments (ReportCommandLine), writes the report
    (ReportWriter) and says what went wrong in one line on `err`.

    Exit status: 0 when the report is written; 2 for a refused command line or a log that
    cannot give the report (no data in the range, an unknown source, a damaged file, a file in
    another format version); 1 when the output cannot be written. It needs no window and takes
    no lock, so it runs beside a running Tarnowell and reads the log while it is written.
*/
class ReportCommand
{
public:
    static constexpr int exitWritten = 0, exitCannotWrite = 1, exitRefused = 2;

    /** The arguments after "report". */
    static int run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err);

    /** The same, with the log folder and the present time given (for tests). */
    static int run (const juce::StringArray& arguments, const juce::File& logFolder, juce::int64 nowUtcMs,
                    std::ostream& out, std::ostream& err);
};
