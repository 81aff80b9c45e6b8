#pragma once

#include "app/MetricsAddress.h"
#include "app/MetricsToken.h"
#include "sources/SourceDescription.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <ostream>
#include <vector>

/** What the program was asked to do by its arguments:

        Tarnowell [--fresh] [--no-log | --log-days N] [--no-notify] [METRICS] [SOURCE...]
        Tarnowell --headless [--duration SECONDS] [--fresh] [--no-log | --log-days N] [METRICS] [SOURCE...]
        Tarnowell report [--from TIME] [--to TIME] [--source N|NAME] --format csv|json|pdf [--out FILE]
        Tarnowell --help | --version

    A SOURCE is a URL (anything holding "://", or a YouTube link) or "device:NAME"; each opens
    one panel (measured without a window with --headless), in order. "--" ends the options.
    METRICS is "--metrics HOST:PORT [--metrics-token FILE]" (MetricsAddress, MetricsToken):
    an address off loopback needs the token, read here.
    Arguments are untrusted: at most SourceDescription::maxCount sources, each within its
    limits, and a duration that is a plain positive number up to longestDurationSeconds, or
    the whole line is refused.
*/
class CommandLine
{
public:
    enum class Action
    {
        run,          // open the window (with the sources, if any)
        showHelp,     // print the usage and exit
        showVersion,  // print the version and exit
        refuse,       // print one line of usage to stderr and exit with 2
        report        // write a report of the loudness log (ReportCommand, with reportArguments)
    };

    static CommandLine parse (const juce::StringArray& arguments);

    /** Prints what the action calls for (nothing for run) and returns the exit status. */
    int report (std::ostream& out, std::ostream& err) const;

    static juce::String usage();

    /** The prefix of a device source's argument. */
    static constexpr const char* devicePrefix = "device:";

    /** The argument that names this source: its URL, or devicePrefix and its device name. */
    static juce::String argumentFor (const SourceDescription& source);

    /** Ten years: a bound that no real run reaches, yet keeps the milliseconds exact. */
    static constexpr double longestDurationSeconds = 10.0 * 365.25 * 24.0 * 60.0 * 60.0;

    /** Days of loudness log kept: today and the days before it. */
    static constexpr int defaultLogDays = 90;
    static constexpr int mostLogDays = 36525;   // a hundred years: more is a typing slip

    Action action = Action::run;
    std::vector<SourceDescription> sources;
    bool fresh = false;     // start without the saved session
    bool headless = false;  // measure without a window, printing the readings
    std::optional<double> durationSeconds;   // a headless run's length; empty: until stopped
    bool logging = true;    // write the loudness log (--no-log: not)
    int logDays = defaultLogDays;   // days of log files kept
    bool notifying = true;  // the window notifies the desktop of alarms (--no-notify: not)
    std::optional<MetricsAddress> metricsAddress;   // --metrics: serve /metrics there
    std::optional<MetricsToken> metricsToken;       // --metrics-token: the bearer token asked for
    juce::String problem;   // why the line was refused
    juce::StringArray reportArguments;   // with Action::report: the arguments after "report"

    /** The first argument that asks for a report instead of a window. */
    static constexpr const char* reportWord = "report";

private:
    /** Takes the option at arguments[index] and any value after it; the index of the last
        argument taken, or -1 when the line ends here (refused, or help or version asked). */
    int takeOption (const juce::StringArray& arguments, int index);
    bool takeDuration (const juce::String& value);
    bool takeLogDays (const juce::String& value);
    bool takeMetricsAddress (const juce::String& value);
    bool takeMetricsToken (const juce::String& value);
    void checkMetrics();
    bool takeSource (const juce::String& argument);
    void refuse (const juce::String& why);
};
