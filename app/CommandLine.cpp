/*
 * Reads the program's arguments into a CommandLine. A leading "report" hands the rest to the
 * report command. Otherwise each argument is taken as an option (with its value, if it takes one)
 * or as a source, until the line ends, is refused or asks for help or the version. A refusal only
 * records a reason and switches the action, which stops the loop; checks after the loop test
 * combinations of options. report prints what the final action calls for and returns the exit
 * status.
 */
#include "app/CommandLine.h"

#include "app/LogFolder.h"
#include "app/SessionFile.h"
#include "sources/YouTubeResolver.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{
    // The single line of usage printed after a refusal.
    const juce::String usageLine = "Tarnowell [--fresh] [SOURCE...]   (Tarnowell --help tells more)";
    constexpr int longestArgumentShown = 60;

    /** The argument as it may appear in a message: printable, and short. */
    juce::String shown (const juce::String& argument)
    {
        juce::String text;

        // Control characters (below 0x20, and 0x7f) become '?', so they show in a message as
        // visible text.
        for (auto p = argument.getCharPointer(); ! p.isEmpty() && text.length() < longestArgumentShown; ++p)
            text += (*p < 0x20 || *p == 0x7f) ? (juce::juce_wchar) '?' : *p;

        // A 70-character argument shows as its first 60 characters and "...", in quotes; the
        // ellipsis depends on the argument's own length, not on the copied text.
        return (argument.length() > longestArgumentShown ? text + "..." : text).quoted();
    }
}

// The loop stops once the action leaves run: takeOption then returns -1 and takeSource returns
// false. Otherwise every argument is read, so a later option overrides an earlier one, as with
// --log-days given twice.
CommandLine CommandLine::parse (const juce::StringArray& arguments)
{
    CommandLine line;
    // Set by "--": from then on every argument is a source, even one that begins with '-'.
    bool optionsEnded = false;

    // A report is its own command, with its own options (ReportCommandLine reads them).
    if (! arguments.isEmpty() && arguments[0] == reportWord)
    {
        line.action = Action::report;
        line.reportArguments = arguments;
        line.reportArguments.remove (0);
        return line;
    }

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (! optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Any argument that begins with '-' is treated as an option, so a lone "-" is refused as
        // an unknown option.
        if (! optionsEnded && argument.startsWithChar ('-'))
            i = line.takeOption (arguments, i);
        else if (! line.takeSource (argument))
            break;

        // -1 means refused, or help or version asked. The rest is not read, so "--help --bogus"
        // still prints the help.
        if (i < 0)
            break;
    }

    // These checks apply only while the action is still run, so an earlier refusal or help keeps
    // its own outcome and message.
    if (line.action == Action::run && line.durationSeconds.has_value() && ! line.headless)
        line.refuse ("--duration is only for --headless");

    // Any --log-days value other than the default counts as given: "--no-log --log-days 90"
    // passes, while "--no-log --log-days 30" is refused.
    if (line.action == Action::run && ! line.logging && line.logDays != defaultLogDays)
        line.refuse ("--log-days is for a run that logs, not with --no-log");

    if (line.action == Action::run)
        line.checkMetrics();

    // Sources taken before a later refusal or --help are dropped, so only a run carries any.
    if (line.action != Action::run)
        line.sources.clear();

    return line;
}

// Flag options set their field and use one argument. Value options find their entry in the table
// and, when the value is accepted, also use the next argument. They return its index so that parse
// skips it: for "--log-days 7" at index 2 the result is 3.
int CommandLine::takeOption (const juce::StringArray& arguments, int index)
{
    const auto& argument = arguments[index];

    if (argument == "--help" || argument == "-h")
        action = Action::showHelp;
    else if (argument == "--version")
        action = Action::showVersion;
    else if (argument == "--fresh")
        fresh = true;
    else if (argument == "--headless")
        headless = true;
    else if (argument == "--no-log")
        logging = false;
    else if (argument == "--no-notify")
        notifying = false;
    else
    {
        // The options that take a value: what each needs, and what takes it.
        struct ValueOption
        {
            const char* name;
            const char* needs;
            // The member that checks the value, sets the field, and refuses the line when the
            // value is bad.
            bool (CommandLine::*take) (const juce::String&);
        };

        static const ValueOption valueOptions[] = {
            { "--duration", "a number of seconds", &CommandLine::takeDuration },
            { "--log-days", "a number of days", &CommandLine::takeLogDays },
            { "--metrics", "an address, HOST:PORT or :PORT", &CommandLine::takeMetricsAddress },
            { "--metrics-token", "a file", &CommandLine::takeMetricsToken },
        };

        const auto* option = std::find_if (std::begin (valueOptions), std::end (valueOptions),
                                           [&] (const auto& o) { return argument == o.name; });

        if (option == std::end (valueOptions))
            refuse ("unknown option " + shown (argument));
        else if (index + 1 >= arguments.size())
            refuse (juce::String (option->name) + " needs " + option->needs);
        else if ((this->*(option->take)) (arguments[index + 1]))
            ++index;
    }

    return action == Action::run ? index : -1;
}

bool CommandLine::takeDuration (const juce::String& value)
{
    // Digits with at most one point: no sign, exponent, "inf" or "nan" to read one way or another.
    const bool plainNumber = value.containsOnly ("0123456789.") && value.containsAnyOf ("0123456789")
                               && value.indexOfChar ('.') == value.lastIndexOfChar ('.');
    // "1.5" gives 1.5 seconds. "1e3", "-2", "." and "1.2.3" fail the check and read as 0, which
    // the range below refuses.
    const double seconds = plainNumber ? value.getDoubleValue() : 0.0;

    if (seconds > 0.0 && seconds <= longestDurationSeconds)
    {
        durationSeconds = seconds;
        return true;
    }

    refuse ("not a duration: " + shown (value) + " (seconds, more than 0 and at most "
            + juce::String ((juce::int64) longestDurationSeconds) + ")");
    return false;
}

bool CommandLine::takeLogDays (const juce::String& value)
{
    // Digits only, and not so many that they overflow.
    const bool plainNumber = value.containsOnly ("0123456789") && value.isNotEmpty() && value.length() <= 6;
    // At most six digits keep getIntValue within an int. "999999" passes this step and is then
    // refused by the range, since mostLogDays is 36525.
    const int days = plainNumber ? value.getIntValue() : 0;

    if (days >= 1 && days <= mostLogDays)
    {
        logDays = days;
        return true;
    }

    refuse ("not a number of days: " + shown (value) + " (a whole number from 1 to " + juce::String (mostLogDays) + ")");
    return false;
}

bool CommandLine::takeMetricsAddress (const juce::String& value)
{
    juce::String why;
    // When parse gives nothing, it leaves its reason in why, which goes into the message.
    metricsAddress = MetricsAddress::parse (value, why);

    if (! metricsAddress.has_value())
        refuse ("not a metrics address: " + shown (value) + " (" + why + ")");

    return metricsAddress.has_value();
}

bool CommandLine::takeMetricsToken (const juce::String& value)
{
    juce::String why = "--metrics-token needs a file";
    // Cleared first, so a later --metrics-token that fails leaves nothing from an earlier one.
    metricsToken.reset();

    if (value.isNotEmpty())
        metricsToken = MetricsToken::load (juce::File::getCurrentWorkingDirectory().getChildFile (value), why);

    if (! metricsToken.has_value())
        refuse (why);

    return metricsToken.has_value();
}

// Runs after all options are read, because --metrics and --metrics-token may come in either order.
void CommandLine::checkMetrics()
{
    if (metricsToken.has_value() && ! metricsAddress.has_value())
        refuse ("--metrics-token is for --metrics");
    else if (metricsAddress.has_value() && ! metricsAddress->isLoopback() && ! metricsToken.has_value())
        refuse ("--metrics on " + metricsAddress->host + ", an address other machines can reach, needs --metrics-token FILE");
}

bool CommandLine::takeSource (const juce::String& argument)
{
    SourceDescription source;

    // The trimmed rest is the device name; "device:" alone gives an empty name.
    if (argument.startsWith (devicePrefix))
        source = SourceDescription::device (argument.substring ((int) std::strlen (devicePrefix)).trim());
    else if (argument.contains ("://") || isYouTubeUrl (argument))
        source = SourceDescription::stream (argument.trim());
    else
        refuse ("not a source: " + shown (argument) + " (a URL or device:NAME)");

    // After a refusal in this method the action is no longer run, so these checks do nothing and
    // false is returned.
    if (action == Action::run && ! source.isWithinLimits())
        refuse ("source too long or with control characters: " + shown (argument));

    // The count is checked before the push, so once maxCount sources are taken, the next one
    // refuses the line.
    if (action == Action::run && (int) sources.size() >= SourceDescription::maxCount)
        refuse ("more than " + juce::String (SourceDescription::maxCount) + " sources");

    if (action == Action::run)
        sources.push_back (source);

    return action == Action::run;
}

juce::String CommandLine::argumentFor (const SourceDescription& source)
{
    // A device named Mic gives "device:Mic"; a stream gives its URL unchanged.
    return source.kind == SourceKind::device ? devicePrefix + source.name : source.name;
}

// Switching the action stops parse and skips its later checks, so the first problem found is the
// one reported.
void CommandLine::refuse (const juce::String& why)
{
    action = Action::refuse;
    problem = why;
}

int CommandLine::report (std::ostream& out, std::ostream& err) const
{
    // Exit 2 for a refused line. Help and version return 0, as do run and report, which print
    // nothing here.
    switch (action)
    {
        case Action::showHelp:
            out << usage();
            return 0;

        case Action::showVersion:
            out << "Tarnowell " << JUCE_APPLICATION_VERSION_STRING << std::endl;
            return 0;

        case Action::refuse:
            err << "Tarnowell: " << problem << "; usage: " << usageLine << std::endl;
            return 2;

        case Action::run:
        case Action::report:
            break;
    }

    return 0;
}

juce::String CommandLine::usage()
{
    // The text includes the current defaults, the token length limits and the platform's folders,
    // so it follows changes to them.
    return "Usage: Tarnowell [--fresh] [--no-log | --log-days N] [--no-notify] [METRICS] [SOURCE...]\n"
           "       Tarnowell --headless [--duration SECONDS] [--fresh] [--no-log | --log-days N]\n"
           "                 [METRICS] [SOURCE...]\n"
           "       Tarnowell report [--from TIME] [--to TIME] [--source N|NAME]\n"
           "                        --format csv|json|pdf [--out FILE]\n"
           "       Tarnowell --help | --version\n"
           "\n"
           "Measures the loudness of several audio sources at once, one panel per source.\n"
           "\n"
           "A SOURCE is one of:\n"
           "  URL           a stream: any address with \"://\" (HLS, DASH, anything FFmpeg opens)\n"
           "                or a YouTube link\n"
           "  device:NAME   the audio input device of that name (quote a name with spaces);\n"
           "                \"device:\" alone is the default input device\n"
           "Each source opens one panel, in the order given, after the panels of the last\n"
           "session (saved in " + SessionFile::defaultLocationInWords() + "),\n"
           "which open again. When Tarnowell already runs, the sources are handed to it as new\n"
           "panels and this start ends.\n"
           "\n"
           "Options:\n"
           "  --fresh     open only the sources given (or one panel on the default input device),\n"
           "              not the last session, which is kept as session.xml.bak\n"
           "  --headless  measure without a window (no display needed): the sources given, else\n"
           "              those of the last session (never changed by it), else the default\n"
           "              input device; print one JSON object per source every second on\n"
           "              stdout (JSON Lines, fields in the README); each headless run is on\n"
           "              its own, beside any other run; Ctrl+C or SIGTERM ends it (exit 0)\n"
           "  --duration SECONDS\n"
           "              with --headless: end after that many seconds (exit 0)\n"
           "  --no-log    write no loudness log\n"
           "  --log-days N\n"
           "              keep N days of loudness log (default " + juce::String (defaultLogDays) + "), older files are\n"
           "              deleted; the log is one SQLite file a UTC day, YYYY-MM-DD.sqlite,\n"
           "              a row every second for every source, in\n"
           "              " + LogFolder::defaultLocationInWords() + "\n"
           "  --no-notify show no desktop notification of alarms (the window shows one for\n"
           "              each alarm that starts, on Linux, and closes it when it ends)\n"
           "  --metrics HOST:PORT\n"
           "              serve Prometheus metrics on http://HOST:PORT/metrics and the readings\n"
           "              as JSON on /api/sources (METRICS; :PORT alone is 127.0.0.1:PORT)\n"
           "  --metrics-token FILE\n"
           "              ask every request for \"Authorization: Bearer <the file's token>\";\n"
           "              needed for a HOST other than 127.x.x.x; the file must be readable by\n"
           "              its owner only (chmod 600) and hold " + juce::String (MetricsToken::shortestLength) + " to " + juce::String (MetricsToken::longestLength) + " visible characters\n"
           "  --help      print this text and exit\n"
           "  --version   print the version and exit\n"
           "  --          the arguments after it are sources\n"
           "\n"
           "report writes a report of the loudness log (in " + LogFolder::defaultLocation().getFullPathName() + ")\n"
           "without a window, beside a running Tarnowell: TIME is ISO 8601 with Z or an offset\n"
           "(2026-12-13T10:00:00Z, 2026-12-13T11:00:00+01:00), the range the last 24 hours\n"
           "by default; --source takes a panel number or a source's URL or device name; csv\n"
           "and json go to stdout without --out, pdf needs --out. Exit 2: the log cannot give\n"
           "the report (no data, unknown source, damaged file, other format version).\n"
           "\n"
           "Keys: Ctrl+N adds a panel, Ctrl+R resets every measurement, Ctrl+M starts or stops a\n"
           "programme of the focused panel, Ctrl+E writes a report, F11 toggles full screen.\n";
}
