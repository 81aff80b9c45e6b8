/*
 * Runs the report subcommand: parses the arguments, writes the report to out, and maps the result
 * to an exit status, reporting any problem as one line on err.
 */
#include "app/ReportCommand.h"

#include "app/LogFolder.h"
#include "app/ReportCommandLine.h"
#include "app/ReportWriter.h"

int ReportCommand::run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err)
{
    // Fills in the default log folder and the current time, so the other overload can be run with
    // fixed ones.
    return run (arguments, LogFolder::defaultLocation(), juce::Time::currentTimeMillis(), out, err);
}

int ReportCommand::run (const juce::StringArray& arguments, const juce::File& logFolder, juce::int64 nowUtcMs,
                        std::ostream& out, std::ostream& err)
{
    const auto line = ReportCommandLine::parse (arguments, nowUtcMs, logFolder);

    if (! line.isValid())
    {
        err << "Tarnowell report: " << line.problem << "; usage: " << ReportCommandLine::usage() << std::endl;
        return exitRefused;
    }

    const auto outcome = ReportWriter::write (line.request, out);

    if (outcome.succeeded())
        return exitWritten;

    err << "Tarnowell report: " << outcome.detail << std::endl;
    // Only an output that cannot be written gives exitCannotWrite; every other failure counts as
    // refused.
    return outcome.status == ReportOutcome::Status::cannotWrite ? exitCannotWrite : exitRefused;
}
