// The program's arguments: which sources open, which options are known, and what is printed.
#include "app/CommandLine.h"
#include "support/SourceDescriptionPrinter.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <sstream>
#include <vector>

namespace
{
    using Action = CommandLine::Action;
    using Sources = std::vector<SourceDescription>;

    // Shorthands for the expected sources in the tables below: stream takes the URL as given and
    // device takes the name after "device:", so an empty name stands for the default device.
    SourceDescription stream (const char* url)    { return SourceDescription::stream (url); }
    SourceDescription device (const char* name)   { return SourceDescription::device (name); }

    // Builds count distinct loopback URLs numbered from 0, e.g. count 2 gives ".../0.m3u8" and
    // ".../1.m3u8". With maxCount and maxCount + 1 it sits on both sides of the limit on how many
    // sources one command line may name.
    juce::StringArray manyUrls (int count)
    {
        juce::StringArray urls;
        for (int i = 0; i < count; ++i)
            urls.add ("http://127.0.0.1:8000/" + juce::String (i) + ".m3u8");
        return urls;
    }

    // The same URLs as manyUrls, as stream descriptions in the same order, so it equals what parse
    // should return for manyUrls (count) when that count is allowed.
    Sources manyStreams (int count)
    {
        Sources sources;
        for (const auto& url : manyUrls (count))
            sources.push_back (SourceDescription::stream (url));
        return sources;
    }

    const juce::String longestUrl = "http://h/" + juce::String::repeatedString ("a", SourceDescription::maxUrlLength - 9);
    // Exactly maxDeviceNameLength characters. The table passes it after "device:", and that case
    // runs, so the limit counts only the name and not the prefix.
    const juce::String longestName = juce::String::repeatedString ("n", SourceDescription::maxDeviceNameLength);
}

// Each case names its arguments and the action, sources and --fresh flag that parse should give.
// Sources keep their order and lose surrounding blanks, and any scheme makes a stream. "--help"
// and "-h" win wherever they stand, and "--version" wins over what follows it. After "--",
// dash-led words are read as sources but must still be valid ones. An argument with control
// characters, or past a length or count limit, refuses the whole line.
TEST (CommandLine, Parsing)
{
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        Action action;
        Sources sources;
        bool fresh;
    };

    // Bare words such as a file name, or a device name without "device:", are refused, while a
    // scheme-less link of the shape shown is still taken as a stream.
    const Case cases[] = {
        { "no arguments", {}, Action::run, {}, false },
        { "two URLs, in order", { "http://127.0.0.1:8000/a.m3u8", "https://example.org/live/b.mpd" }, Action::run,
          { stream ("http://127.0.0.1:8000/a.m3u8"), stream ("https://example.org/live/b.mpd") }, false },
        { "any scheme", { "rtmp://example.org/x", "file:///tmp/a.wav" }, Action::run,
          { stream ("rtmp://example.org/x"), stream ("file:///tmp/a.wav") }, false },
        { "a YouTube link without a scheme", { "youtu.be/abc123" }, Action::run, { stream ("youtu.be/abc123") }, false },
        { "a URL with blanks around it", { "  http://h/a.m3u8 " }, Action::run, { stream ("http://h/a.m3u8") }, false },
        { "a device name with spaces", { "device:USB Audio CODEC" }, Action::run, { device ("USB Audio CODEC") }, false },
        { "the default device", { "device:" }, Action::run, { device ("") }, false },
        { "devices and URLs mixed", { "device:Line In", "http://h/a.m3u8", "device:Mic 2" }, Action::run,
          { device ("Line In"), stream ("http://h/a.m3u8"), device ("Mic 2") }, false },
        { "--fresh", { "--fresh" }, Action::run, {}, true },
        { "--fresh with a source", { "http://h/a.m3u8", "--fresh" }, Action::run, { stream ("http://h/a.m3u8") }, true },
        { "--help", { "--help" }, Action::showHelp, {}, false },
        { "-h", { "-h" }, Action::showHelp, {}, false },
        { "--help after a source", { "http://h/a.m3u8", "--help" }, Action::showHelp, {}, false },
        { "--version", { "--version" }, Action::showVersion, {}, false },
        { "--version wins over what follows", { "--version", "--bogus" }, Action::showVersion, {}, false },
        { "an unknown option", { "--bogus" }, Action::refuse, {}, false },
        { "an unknown short option", { "-x" }, Action::refuse, {}, false },
        { "an unknown option after sources", { "http://h/a.m3u8", "--full-screen" }, Action::refuse, {}, false },
        { "a lone dash", { "-" }, Action::refuse, {}, false },
        { "\"--\" ends the options", { "--", "-odd://h/a" }, Action::run, { stream ("-odd://h/a") }, false },
        { "an option after \"--\" is no source", { "--", "--help" }, Action::refuse, {}, false },
        { "a file name", { "music.mp3" }, Action::refuse, {}, false },
        { "a device without the prefix", { "USB Audio CODEC" }, Action::refuse, {}, false },
        { "a URL with a line break", { "http://h/a\nb" }, Action::refuse, {}, false },
        { "a device name with a control character", { "device:Mic\x1b[2J" }, Action::refuse, {}, false },
        { "the longest URL", { longestUrl }, Action::run, { SourceDescription::stream (longestUrl) }, false },
        { "a longer URL", { longestUrl + "a" }, Action::refuse, {}, false },
        { "the longest device name", { "device:" + longestName }, Action::run, { SourceDescription::device (longestName) }, false },
        { "a longer device name", { "device:" + longestName + "n" }, Action::refuse, {}, false },
        { "the most sources", manyUrls (SourceDescription::maxCount), Action::run, manyStreams (SourceDescription::maxCount), false },
        { "one source too many", manyUrls (SourceDescription::maxCount + 1), Action::refuse, {}, false },
    };

    for (const auto& c : cases)
    {
        const auto line = CommandLine::parse (c.arguments);
        // The problem text is streamed along, so a wrong action shows why parse refused or
        // accepted.
        EXPECT_EQ (line.action, c.action) << c.what << ": " << line.problem;
        EXPECT_EQ (line.fresh, c.fresh) << c.what;
        // Sources are compared only for accepted lines: the refuse cases list no sources, and the
        // table does not pin what a refused line holds.
        if (c.action != Action::refuse)
        {
            EXPECT_EQ (line.sources, c.sources) << c.what;
        }
        // Ties problem to action both ways: every refusal carries a non-empty problem and no other
        // action carries one.
        EXPECT_EQ (line.problem.isEmpty(), c.action != Action::refuse) << c.what;
    }
}

// Covers --headless and --duration. --headless may sit anywhere among sources. The word after
// --duration is taken as its value and is never a source. The later --duration replaces the
// earlier one, and a duration is refused without --headless.
TEST (CommandLine, HeadlessRuns)
{
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        Action action;
        bool headless;
        // Empty when no --duration is given; it is compared only on accepted lines.
        std::optional<double> duration;
        Sources sources;
    };

    // Written as whole digits through int64, so the boundary case passes the limit itself.
    // Appending "1" makes the number ten times larger plus one, which must be refused.
    const auto longest = CommandLine::longestDurationSeconds;
    const auto longestText = juce::String ((juce::int64) longest);

    // A duration is plain digits with at most one point and must be above zero. Signs, units,
    // exponents, inf, nan, a lone point, an empty value, leading blanks and a missing value are
    // all refused rather than read in part.
    const Case cases[] = {
        { "--headless alone", { "--headless" }, Action::run, true, {}, {} },
        { "--headless with sources", { "http://h/a.m3u8", "--headless", "device:Mic" }, Action::run, true, {},
          { stream ("http://h/a.m3u8"), device ("Mic") } },
        { "a whole number of seconds", { "--headless", "--duration", "20" }, Action::run, true, 20.0, {} },
        { "a fraction", { "--duration", "0.5", "--headless" }, Action::run, true, 0.5, {} },
        { "the value is no source", { "--headless", "--duration", "20", "http://h/a.m3u8" }, Action::run, true, 20.0,
          { stream ("http://h/a.m3u8") } },
        { "the later duration counts", { "--headless", "--duration", "5", "--duration", "7" }, Action::run, true, 7.0, {} },
        { "the longest duration", { "--headless", "--duration", longestText }, Action::run, true, longest, {} },
        { "a longer one", { "--headless", "--duration", longestText + "1" }, Action::refuse, true, {}, {} },
        { "zero", { "--headless", "--duration", "0" }, Action::refuse, true, {}, {} },
        { "zero point zero", { "--headless", "--duration", "0.0" }, Action::refuse, true, {}, {} },
        { "negative", { "--headless", "--duration", "-5" }, Action::refuse, true, {}, {} },
        { "a unit", { "--headless", "--duration", "10s" }, Action::refuse, true, {}, {} },
        { "an exponent", { "--headless", "--duration", "1e3" }, Action::refuse, true, {}, {} },
        { "infinity", { "--headless", "--duration", "inf" }, Action::refuse, true, {}, {} },
        { "not a number", { "--headless", "--duration", "nan" }, Action::refuse, true, {}, {} },
        { "two points", { "--headless", "--duration", "1.2.3" }, Action::refuse, true, {}, {} },
        { "a point alone", { "--headless", "--duration", "." }, Action::refuse, true, {}, {} },
        { "empty", { "--headless", "--duration", "" }, Action::refuse, true, {}, {} },
        { "blanks", { "--headless", "--duration", " 5" }, Action::refuse, true, {}, {} },
        { "no value", { "--headless", "--duration" }, Action::refuse, true, {}, {} },
        { "a URL as the value", { "--headless", "--duration", "http://h/a.m3u8" }, Action::refuse, true, {}, {} },
        { "a duration without --headless", { "--duration", "20" }, Action::refuse, false, 20.0, {} },
        { "--help wins", { "--headless", "--help" }, Action::showHelp, true, {}, {} },
    };

    for (const auto& c : cases)
    {
        const auto line = CommandLine::parse (c.arguments);
        EXPECT_EQ (line.action, c.action) << c.what << ": " << line.problem;
        // The headless flag is checked on refused lines too, so it is set as soon as the option is
        // seen, before a later argument causes the refusal; "a duration without --headless"
        // expects it still false.
        EXPECT_EQ (line.headless, c.headless) << c.what;
        // Duration and sources are defined only for a run, so refused and help lines skip them.
        if (c.action == Action::run)
        {
            EXPECT_EQ (line.durationSeconds, c.duration) << c.what;
            EXPECT_EQ (line.sources, c.sources) << c.what;
        }
    }
}

// Covers the loudness log options. Logging is on with defaultLogDays unless told otherwise, and
// --log-days takes a whole number from 1 to mostLogDays. The later value counts, and --log-days
// together with --no-log is refused.
TEST (CommandLine, TheLoudnessLog)
{
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        Action action;
        bool logging;
        int logDays;
    };

    // Passed as text because arguments are strings; one more than this must be refused.
    const auto most = juce::String (CommandLine::mostLogDays);
    const auto standard = CommandLine::defaultLogDays;

    // logDays is checked on refused lines too. A bad value leaves the default, but "days without a
    // log" expects 7, so a valid number is stored before the clash with --no-log is found. "too
    // many digits" shows that the value's length is limited even when its number, 7, is in range.
    const Case cases[] = {
        { "nothing said", {}, Action::run, true, standard },
        { "--no-log", { "--no-log" }, Action::run, false, standard },
        { "--no-log headless", { "--headless", "--no-log", "http://h/a.m3u8" }, Action::run, false, standard },
        { "a number of days", { "--log-days", "7" }, Action::run, true, 7 },
        { "one day", { "--log-days", "1" }, Action::run, true, 1 },
        { "the most days", { "--log-days", most }, Action::run, true, CommandLine::mostLogDays },
        { "the later number counts", { "--log-days", "7", "--headless", "--log-days", "30" }, Action::run, true, 30 },
        { "more than the most", { "--log-days", juce::String (CommandLine::mostLogDays + 1) }, Action::refuse, true, standard },
        { "zero", { "--log-days", "0" }, Action::refuse, true, standard },
        { "negative", { "--log-days", "-3" }, Action::refuse, true, standard },
        { "a fraction", { "--log-days", "1.5" }, Action::refuse, true, standard },
        { "a unit", { "--log-days", "7d" }, Action::refuse, true, standard },
        { "too many digits", { "--log-days", "0000000000000007" }, Action::refuse, true, standard },
        { "empty", { "--log-days", "" }, Action::refuse, true, standard },
        { "no value", { "--log-days" }, Action::refuse, true, standard },
        { "a URL as the value", { "--log-days", "http://h/a.m3u8" }, Action::refuse, true, standard },
        { "days without a log", { "--no-log", "--log-days", "7" }, Action::refuse, false, 7 },
    };

    for (const auto& c : cases)
    {
        const auto line = CommandLine::parse (c.arguments);
        EXPECT_EQ (line.action, c.action) << c.what << ": " << line.problem;
        EXPECT_EQ (line.logging, c.logging) << c.what;
        EXPECT_EQ (line.logDays, c.logDays) << c.what;
    }
}

// --no-notify turns notifications off and is accepted even with --headless. It takes no value and
// must be spelt exactly; after "--" it is just a word, and not a valid source.
TEST (CommandLine, DesktopNotifications)
{
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        Action action;
        bool notifying;
    };

    // "yes" after --no-notify is refused because it is neither an option nor a source, yet
    // notifying false shows the flag was already cleared.
    const Case cases[] = {
        { "nothing said", {}, Action::run, true },
        { "--no-notify", { "--no-notify" }, Action::run, false },
        { "--no-notify among sources", { "http://h/a.m3u8", "--no-notify", "--no-log", "device:" }, Action::run, false },
        { "--no-notify headless, where it changes nothing", { "--headless", "--no-notify" }, Action::run, false },
        { "it takes no value", { "--no-notify", "yes" }, Action::refuse, false },
        { "misspelt", { "--no-notification" }, Action::refuse, true },
        { "after \"--\" it is no option", { "--", "--no-notify" }, Action::refuse, true },
    };

    for (const auto& c : cases)
    {
        const auto line = CommandLine::parse (c.arguments);
        EXPECT_EQ (line.action, c.action) << c.what << ": " << line.problem;
        EXPECT_EQ (line.notifying, c.notifying) << c.what;
    }
}

// argumentFor must produce a single argument that parse turns back into the same source. The cases
// cover the default device, a name with spaces, and URLs with spaces, quotes and percent escapes.
TEST (CommandLine, ArgumentOfEverySourceNamesItAgain)
{
    const Sources sources = { device (""), device ("USB Audio CODEC"), stream ("http://127.0.0.1:8000/a.m3u8"),
                              stream ("youtu.be/abc123"), stream ("https://h/a b?q=\"x\"&r=%C3%A9") };

    for (const auto& source : sources)
    {
        const auto argument = CommandLine::argumentFor (source);
        // Parsed alone, the argument must give exactly one source equal to the original, neither
        // split nor trimmed.
        const auto line = CommandLine::parse ({ argument });
        EXPECT_EQ (line.sources, Sources { source }) << argument;
    }

    // Pins the exact forms: a device gets the "device:" prefix and a stream URL passes through
    // unchanged.
    EXPECT_EQ (CommandLine::argumentFor (device ("Mic 2")), "device:Mic 2");
    EXPECT_EQ (CommandLine::argumentFor (stream ("http://h/a.m3u8")), "http://h/a.m3u8");
}

// report writes what parse decided and returns the exit status. A run, help or version returns 0
// with nothing on err, and a refusal returns 2 with a single error line. Help prints the usage
// text and version prints the program name, version and a newline, both on out.
TEST (CommandLine, WhatIsPrinted)
{
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        int status;
        juce::String out;
        juce::String errStart;   // the whole of it is one line
    };

    // The error line starts with the program name. Control characters in an echoed argument appear
    // as '?'. A long argument is cut to its first 60 characters, "--" plus 58, and followed by
    // "...".
    const Case cases[] = {
        { "sources", { "http://h/a.m3u8" }, 0, "", "" },
        { "--help", { "--help" }, 0, CommandLine::usage(), "" },
        { "--version", { "--version" }, 0, "Tarnowell " JUCE_APPLICATION_VERSION_STRING "\n", "" },
        { "an unknown option", { "--bogus" }, 2, "", "Tarnowell: unknown option \"--bogus\"; usage: Tarnowell [--fresh] [SOURCE...]" },
        { "no source", { "music.mp3" }, 2, "", "Tarnowell: not a source: \"music.mp3\"" },
        { "a bad duration", { "--headless", "--duration", "-1" }, 2, "", "Tarnowell: not a duration: \"-1\"" },
        { "a duration of a window", { "--duration", "5" }, 2, "", "Tarnowell: --duration is only for --headless;" },
        { "a bad number of days", { "--log-days", "x" }, 2, "", "Tarnowell: not a number of days: \"x\" (a whole number from 1 to " },
        { "days without a log", { "--log-days", "3", "--no-log" }, 2, "", "Tarnowell: --log-days is for a run that logs, not with --no-log;" },
        { "a terminal escape in an option", { "--\x1b]0;owned\x07" }, 2, "", "Tarnowell: unknown option \"--?]0;owned?\";" },
        { "a long option", { "--" + juce::String::repeatedString ("x", 500) }, 2, "",
          "Tarnowell: unknown option \"--" + juce::String::repeatedString ("x", 58) + "...\";" },
    };

    for (const auto& c : cases)
    {
        std::ostringstream out, err;
        // The status comes back from report, so the same call both prints and yields the exit
        // code.
        EXPECT_EQ (CommandLine::parse (c.arguments).report (out, err), c.status) << c.what;
        EXPECT_EQ (juce::String (out.str()), c.out) << c.what;

        const juce::String errText (err.str());
        // errStart is only a prefix, so the rest of each message may vary; an empty errStart
        // matches anything, hence the next check.
        EXPECT_TRUE (errText.startsWith (c.errStart)) << c.what << ": " << errText;
        // Makes an empty expectation mean no error output at all.
        EXPECT_EQ (errText.isEmpty(), c.errStart.isEmpty()) << c.what;
        if (errText.isNotEmpty())
        {
            // The first newline must be the last character: exactly one line, ended by a newline.
            EXPECT_EQ (errText.indexOfChar ('\n'), errText.length() - 1) << c.what << ": one line";
        }
    }
}

// The usage text must mention every option, the permission and log folder hints, the session file
// and the keyboard shortcuts; contains checks only presence, not order or layout.
TEST (CommandLine, UsageNamesEveryOptionAndTheKeys)
{
    for (const char* text : { "--fresh", "--headless", "--duration", "--no-log", "--log-days", "--no-notify", "--metrics HOST:PORT",
                              "--metrics-token FILE", "chmod 600", "Tarnowell/log", "--help", "--version", "device:NAME", "session.xml", "Ctrl+N", "Ctrl+R", "F11" })
        EXPECT_TRUE (CommandLine::usage().contains (text)) << text;
}

// Writes token files with chosen contents and permission modes into a temporary folder. It then
// checks how --metrics and --metrics-token are accepted, normalised or refused, and which words
// the problem text carries.
TEST (CommandLine, Metrics)
{
    testsupport::TemporaryFolder folder;
    // Writes text with "\n" line endings and no Unicode header, then sets the mode explicitly so
    // the file's permissions do not depend on the umask; returns the full path to pass as an
    // argument.
    const auto tokenFile = [&] (const char* name, const char* text, int mode)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text, false, false, "\n");
        ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode);
        return file.getFullPathName();
    };

    // Blanks and a trailing newline around the token; the end of the test checks that they are
    // stripped.
    const auto good = tokenFile ("good", "  0123456789abcdef-token\n", 0600);
    // Mode 0400, where the owner may only read, is still accepted.
    const auto readOnly = tokenFile ("read-only", "0123456789abcdef-token", 0400);
    // Modes 0640 and 0644 are readable by the group or by others; both are refused, with messages
    // naming the mode or suggesting chmod 600.
    const auto groupReadable = tokenFile ("group", "0123456789abcdef-token", 0640);
    const auto worldReadable = tokenFile ("world", "0123456789abcdef-token", 0644);
    // Too short, an inner space, empty, and one byte over longestFileBytes: each is refused for
    // its content or its size.
    const auto tooShort = tokenFile ("short", "abc", 0600);
    const auto twoWords = tokenFile ("words", "0123456789 abcdef-token", 0600);
    const auto empty = tokenFile ("empty", "", 0600);
    const auto tooLarge = tokenFile ("large", juce::String::repeatedString ("a", (int) MetricsToken::longestFileBytes + 1).toRawUTF8(), 0600);
    // A path that is never created.
    const auto missing = folder.getChildFile ("missing").getFullPathName();
    // The folder itself, refused as not a regular file.
    const auto aFolder = folder.getFile().getFullPathName();
    const auto linked = folder.getChildFile ("link").getFullPathName();
    // The link points at the accepted token file, yet its case expects a refusal. The ASSERT stops
    // the test if the link cannot be made, since that case would then test a missing file instead.
    ASSERT_TRUE (juce::File (good).createSymbolicLink (juce::File (linked), true));

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        Action action;
        juce::String address;   // "HOST:PORT"; empty: none
        bool token;
        juce::String problemPart;
    };

    const Case cases[] = {
        { "none", {}, Action::run, {}, false, {} },
        { "a port alone", { "--metrics", ":9464" }, Action::run, "127.0.0.1:9464", false, {} },
        { "loopback", { "--headless", "--metrics", "127.0.0.1:9464" }, Action::run, "127.0.0.1:9464", false, {} },
        { "another loopback address", { "--metrics", "127.0.0.2:1" }, Action::run, "127.0.0.2:1", false, {} },
        { "localhost", { "--metrics", "localhost:65535" }, Action::run, "127.0.0.1:65535", false, {} },
        { "leading zeros", { "--metrics", "127.000.000.001:09464" }, Action::run, "127.0.0.1:9464", false, {} },
        { "the later one counts", { "--metrics", ":1", "--metrics", ":2" }, Action::run, "127.0.0.1:2", false, {} },
        { "any address with a token", { "--metrics", "0.0.0.0:9464", "--metrics-token", good }, Action::run, "0.0.0.0:9464", true, {} },
        { "a token on loopback", { "--metrics-token", readOnly, "--metrics", ":9464" }, Action::run, "127.0.0.1:9464", true, {} },
        { "any address without a token", { "--metrics", "0.0.0.0:9464" }, Action::refuse, {}, false, "needs --metrics-token" },
        { "a LAN address without a token", { "--metrics", "192.168.1.20:9464" }, Action::refuse, {}, false, "needs --metrics-token" },
        { "a token without --metrics", { "--metrics-token", good }, Action::refuse, {}, true, "--metrics-token is for --metrics" },
        { "port 0", { "--metrics", ":0" }, Action::refuse, {}, false, "a number from 1 to 65535" },
        { "port 65536", { "--metrics", ":65536" }, Action::refuse, {}, false, "a number from 1 to 65535" },
        { "a negative port", { "--metrics", ":-1" }, Action::refuse, {}, false, "a number from 1 to 65535" },
        { "a long port", { "--metrics", ":0000009464" }, Action::refuse, {}, false, "a number from 1 to 65535" },
        { "no port", { "--metrics", "127.0.0.1:" }, Action::refuse, {}, false, "a number from 1 to 65535" },
        { "no colon", { "--metrics", "9464" }, Action::refuse, {}, false, "HOST:PORT" },
        { "a host name", { "--metrics", "example.org:9464" }, Action::refuse, {}, false, "IPv4 address" },
        { "an octet too large", { "--metrics", "127.0.0.256:9464" }, Action::refuse, {}, false, "IPv4 address" },
        { "three octets", { "--metrics", "127.0.1:9464" }, Action::refuse, {}, false, "IPv4 address" },
        { "IPv6", { "--metrics", "[::1]:9464" }, Action::refuse, {}, false, "IPv4 address" },
        { "no value", { "--metrics" }, Action::refuse, {}, false, "--metrics needs an address" },
        { "no token file named", { "--metrics", ":9464", "--metrics-token" }, Action::refuse, {}, false, "--metrics-token needs a file" },
        { "an empty file name", { "--metrics", ":9464", "--metrics-token", "" }, Action::refuse, {}, false, "needs a file" },
        { "a token file others may read", { "--metrics", ":9464", "--metrics-token", worldReadable }, Action::refuse, {}, false, "chmod 600" },
        { "a token file the group may read", { "--metrics", ":9464", "--metrics-token", groupReadable }, Action::refuse, {}, false, "mode 640" },
        { "a missing token file", { "--metrics", ":9464", "--metrics-token", missing }, Action::refuse, {}, false, "cannot be read" },
        { "a folder", { "--metrics", ":9464", "--metrics-token", aFolder }, Action::refuse, {}, false, "not a regular file" },
        { "a symbolic link", { "--metrics", ":9464", "--metrics-token", linked }, Action::refuse, {}, false, "cannot be read" },
        { "a short token", { "--metrics", ":9464", "--metrics-token", tooShort }, Action::refuse, {}, false, "visible ASCII characters" },
        { "two words", { "--metrics", ":9464", "--metrics-token", twoWords }, Action::refuse, {}, false, "visible ASCII characters" },
        { "an empty token file", { "--metrics", ":9464", "--metrics-token", empty }, Action::refuse, {}, false, "visible ASCII characters" },
        { "a large token file", { "--metrics", ":9464", "--metrics-token", tooLarge }, Action::refuse, {}, false, "larger than" },
    };

    for (const auto& c : cases)
    {
        const auto line = CommandLine::parse (c.arguments);
        EXPECT_EQ (line.action, c.action) << c.what << ": " << line.problem;
        // For accepted cases problemPart is empty, which every string contains, so this check
        // really tests only the refusals.
        EXPECT_TRUE (line.problem.contains (c.problemPart)) << c.what << ": " << line.problem;

        // Address and token matter only on a run.
        if (c.action == Action::run)
        {
            // The address is compared through its text form, which shows the normalised host and
            // port.
            EXPECT_EQ (line.metricsAddress.has_value() ? line.metricsAddress->text() : juce::String(), c.address) << c.what;
            EXPECT_EQ (line.metricsToken.has_value(), c.token) << c.what;
        }
    }

    // The token read is the file's, without the blanks around it.
    const auto line = CommandLine::parse ({ "--metrics", ":9464", "--metrics-token", good });
    // ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE (line.metricsToken.has_value());
    // isAuthorisedBy takes the whole header value, scheme included; the trimmed token matches it.
    EXPECT_TRUE (line.metricsToken->isAuthorisedBy ("Bearer 0123456789abcdef-token"));
    // The padded text does not match, so the header value's extra spaces and newline are not
    // ignored when comparing.
    EXPECT_FALSE (line.metricsToken->isAuthorisedBy ("Bearer   0123456789abcdef-token\n"));
}
