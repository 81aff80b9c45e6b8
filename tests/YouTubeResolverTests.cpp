/*
 * Tests link recognition, the search for yt-dlp and the answers of a resolution, with shell or
 * Python scripts written into temporary folders as the tool. The FakeYtDlp fixture sets PATH to
 * one of its folders, so only the tools that a test writes can be found. The scripts leave what
 * they saw in the work folder: the path they were run by, their process id or their arguments. The
 * tests then read those files back. Time limits, stop requests and a lack of file descriptors are
 * checked for the ending and collection of the child process and for the error text. Version
 * parsing and staleness are judged against fixed dates.
 */
#include "sources/YouTubeResolver.h"
#include "sources/YtDlpVersion.h"

#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
    using testsupport::ScopedEnvironmentVariable;
    using testsupport::TemporaryFolder;

    // The exact error expected whenever no tool passes its version test, including when no tool
    // exists anywhere.
    const juce::String notFoundText = "yt-dlp not found. Install yt-dlp and add it to PATH, "
                                      "or place yt-dlp in the application folder.";

    struct LinkCase { const char* link; bool isYouTube; };

    // Recognition ignores case and surrounding whitespace and matches anywhere in the text, even
    // inside another site's query. A bare host, a channel page or a look-alike domain is rejected.
    const LinkCase linkCases[] = {
        { "https://www.youtube.com/watch?v=abc123", true },
        { "  HTTPS://WWW.YouTube.COM/Watch?v=abc123 \n", true },
        { "https://youtu.be/abc123", true },
        { "https://www.youtube.com/live/abc123", true },
        { "https://youtube.com/shorts/abc123", true },
        { "https://www.youtube.com/embed/abc123", true },
        { "https://m.youtube.com/", true },
        { "https://music.youtube.com/playlist?list=x", true },
        { "https://example.org/redirect?to=youtube.com/watch?v=abc", true },
        { "http://127.0.0.1:8000/hls/stream.m3u8", false },
        { "https://www.youtube.com/", false },
        { "https://www.youtube.com/channel/abc", false },
        { "https://youtu.be", false },
        { "https://youtube.co/watch?v=abc", false },
        { "https://youtube .com/watch?v=abc", false },
        { "", false },
    };

    /** Two folders standing for the executable's folder and the search path, with the process's
        PATH pointing at the second one alone, so that no tool of the machine is ever found. */
    class FakeYtDlp : public ::testing::Test
    {
    protected:
        // The work folder holds the files the scripts write, so those files never land next to a
        // tool under test.
        TemporaryFolder appFolder, pathFolder, workFolder;
        // Declared after pathFolder because members are built in declaration order, and this line
        // reads that folder's path.
        ScopedEnvironmentVariable path { "PATH", pathFolder.getFile().getFullPathName() };

        // The constructor takes the version-test limit before the run limit, the reverse of this
        // method's parameter order.
        YtDlpSearch search (int runTimeoutMs = 30000, int versionTestTimeoutMs = 5000) const
        {
            return { appFolder.getFile(), versionTestTimeoutMs, runTimeoutMs };
        }

        /** Writes an executable shell script named yt-dlp into the folder. */
        static juce::File writeTool (const TemporaryFolder& folder, const juce::String& body)
        {
            auto tool = folder.getChildFile ("yt-dlp");
            // Written without a Unicode header and with "\n" line endings, so "#!" stays the first
            // bytes of the file and the shell can run it.
            tool.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
            tool.setExecutePermission (true);
            return tool;
        }

        /** A tool that answers its version test and prints the given address when resolving;
            it records the path it was run by. */
        juce::File writeAnsweringTool (const TemporaryFolder& folder, const juce::String& address) const
        {
            // $0 goes to the file "ran", so a test can see whether the tool ran by its full path
            // or by its bare name. The tool answers --version with a date and exits 0; any other
            // call prints the address.
            return writeTool (folder, "echo \"$0\" > '" + workFolder.getChildFile ("ran").getFullPathName() + "'\n"
                                      "if [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
                                      "echo '" + address + "'");
        }

        juce::String resolve (const juce::String& link, juce::String& error, int runTimeoutMs = 30000) const
        {
            return resolveYouTubeUrl (link, error, search (runTimeoutMs));
        }

        /** Whether the process that wrote its id to the file still exists (a zombie counts). */
        static bool processExists (const juce::File& pidFile)
        {
            const auto pid = pidFile.loadFileAsString().trim().getIntValue();
            // Signal 0 only probes for the process. A zombie still exists, so false means the
            // process was ended and collected. A missing file reads as 0 and also gives false.
            return pid > 0 && ::kill (pid, 0) == 0;
        }
    };

    /** Runs the block with every free file descriptor below a lowered limit in use, so that no
        pipe can be made. */
    template <typename Fn>
    void withoutFreeFileDescriptors (Fn&& fn)
    {
        rlimit original {};
        ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &original), 0);
        rlimit lowered = original;
        // Lowers only the soft limit, to at most 1024, so the dup loop below ends quickly. A limit
        // of 1048576 becomes 1024, and a limit of 256 stays 256.
        lowered.rlim_cur = std::min<rlim_t> (original.rlim_cur, 1024);
        ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &lowered), 0);

        std::vector<int> taken;

        // Takes descriptors until dup fails, so that fn runs with none free. They are closed
        // before the limit is restored.
        for (int fd; (fd = ::dup (STDERR_FILENO)) >= 0;)
            taken.push_back (fd);

        fn();

        for (auto fd : taken)
            ::close (fd);

        ::setrlimit (RLIMIT_NOFILE, &original);
    }
}

TEST (YouTubeLinks, AreRecognisedByTheirPatternsAnywhereInTheText)
{
    for (const auto& c : linkCases)
        EXPECT_EQ (isYouTubeUrl (c.link), c.isYouTube) << "\"" << c.link << "\"";
}

TEST_F (FakeYtDlp, ToolNextToTheExecutableWinsAndRunsByItsFullPath)
{
    const auto local = writeAnsweringTool (appFolder, "https://media.test/next-to-executable");
    writeAnsweringTool (pathFolder, "https://media.test/on-search-path");

    // A tool next to the executable is found by its full path, ahead of the one on the search
    // path.
    EXPECT_EQ (findYtDlp (search()), local.getFullPathName());

    juce::String error;
    EXPECT_EQ (resolve ("https://youtu.be/abc", error), "https://media.test/next-to-executable");
    EXPECT_EQ (error, "");
    EXPECT_EQ (workFolder.getChildFile ("ran").loadFileAsString().trim(), local.getFullPathName());
}

TEST_F (FakeYtDlp, ToolOnTheSearchPathRunsByItsName)
{
    writeAnsweringTool (pathFolder, "https://media.test/on-search-path");

    // A tool found on the search path is returned by its bare name, and the "ran" check below
    // shows that the PATH lookup reaches it.
    EXPECT_EQ (findYtDlp (search()), "yt-dlp");

    juce::String error;
    EXPECT_EQ (resolve ("https://youtu.be/abc", error), "https://media.test/on-search-path");
    // The overload without a search object finds the tool through the process's PATH as well.
    EXPECT_EQ (resolveYouTubeUrl ("https://youtu.be/abc", error), "https://media.test/on-search-path")
        << "the program's own search finds it on the search path as well";
    EXPECT_EQ (workFolder.getChildFile ("ran").loadFileAsString().trim(),
               pathFolder.getChildFile ("yt-dlp").getFullPathName());
}

TEST_F (FakeYtDlp, ToolThatFailsItsVersionTestIsNotFound)
{
    // A silent exit 0 fails the version test just as the two nonzero exits do, so a successful
    // exit alone is not enough.
    for (const auto* versionAnswer : { "exit 0", "echo 'no such option' >&2; exit 2", "exit 1" })
    {
        SCOPED_TRACE (versionAnswer);
        // Rewritten in place for each answer, so each case replaces the previous tool.
        writeTool (pathFolder, versionAnswer);
        EXPECT_EQ (findYtDlp (search()), "");

        juce::String error;
        EXPECT_EQ (resolve ("https://youtu.be/abc", error), "");
        EXPECT_EQ (error, notFoundText);
    }

    // With no tool left anywhere, the error is the same not-found text.
    pathFolder.getChildFile ("yt-dlp").deleteFile();
    juce::String error;
    EXPECT_EQ (resolve ("https://youtu.be/abc", error), "");
    EXPECT_EQ (error, notFoundText) << "no tool anywhere";
}

TEST_F (FakeYtDlp, VersionTestOverItsLimitIsEndedAndCountsAsNotFound)
{
    const auto pidFile = workFolder.getChildFile ("pid");
    // exec replaces the shell with sleep, so the pid written by $$ is the process the limit must
    // end.
    writeTool (pathFolder, "echo $$ > '" + pidFile.getFullPathName() + "'\nexec /bin/sleep 60");

    const auto started = juce::Time::getMillisecondCounter();
    // A version-test limit of 300 ms; the 5000 ms bound below shows the sleep was cut short rather
    // than waited out.
    EXPECT_EQ (findYtDlp (search (30000, 300)), "");
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);
    EXPECT_FALSE (processExists (pidFile)) << "the version test is ended and collected";
}

TEST_F (FakeYtDlp, ResolutionResults)
{
    // 300 characters; the expected error keeps only the first 200 of them.
    const juce::String unexpected = juce::String::repeatedString ("0123456789", 30);

    struct Case { juce::String toolBody; juce::String address; juce::String error; };
    const Case cases[] = {
        { "echo 'ERROR: [youtube] abc: Video unavailable' >&2; exit 1", "",
          "yt-dlp failed (exit=1): ERROR: [youtube] abc: Video unavailable" },
        { "exit 0", "", "yt-dlp failed (exit=0)" },
        { "exit 3", "", "yt-dlp failed (exit=3)" },
        { "echo '  ' ; echo https://media.test/a; exit 4", "", "yt-dlp failed (exit=4): https://media.test/a" },
        { "echo 'Deprecated Feature: notice'; echo '  https://media.test/audio?x=1  '; echo https://media.test/2", "https://media.test/audio?x=1", "" },
        { "echo 'http://media.test/plain'", "http://media.test/plain", "" },
        { "echo '" + unexpected + "'", "", "yt-dlp returned unexpected output: " + unexpected.substring (0, 200) },
        { "echo 'see https://media.test/a'; echo 'ftp://media.test/b'", "",
          "yt-dlp returned unexpected output: see https://media.test/a\nftp://media.test/b" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.toolBody);
        // These tools have no --version branch and sit next to the executable. The expected errors
        // show they are still run, unlike the failing tools on the search path above.
        writeTool (appFolder, c.toolBody);

        juce::String error;
        EXPECT_EQ (resolve ("https://www.youtube.com/watch?v=abc", error), c.address);

        // Cases that expect an address leave the error unchecked.
        if (c.error.isNotEmpty())
        {
            EXPECT_EQ (error, c.error);
        }
    }
}

TEST_F (FakeYtDlp, RunOverItsLimitIsEndedAndTimesOut)
{
    const auto pidFile = workFolder.getChildFile ("pid");
    // The address is printed before the sleep, yet the result is expected to be empty: output from
    // a run that overran its limit is not used.
    writeTool (appFolder, "echo $$ > '" + pidFile.getFullPathName() + "'\necho https://media.test/late\nexec /bin/sleep 60");

    const auto started = juce::Time::getMillisecondCounter();
    juce::String error;
    EXPECT_EQ (resolve ("https://youtu.be/abc", error, 300), "");
    EXPECT_EQ (error, "yt-dlp timed out (30s)");
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);
    EXPECT_FALSE (processExists (pidFile)) << "the run is ended and collected";
}

TEST_F (FakeYtDlp, AStopRequestEndsTheToolAtOnce)
{
    const auto pidFile = workFolder.getChildFile ("pid");

    // The tool running the link, and the version test of one on the search path.
    struct Case { const TemporaryFolder& folder; const char* what; };
    for (const auto& c : { Case { appFolder, "resolution" }, Case { pathFolder, "version test" } })
    {
        SCOPED_TRACE (c.what);
        // Both tools and the pid file are cleared, so the previous case's pid cannot make
        // shouldStop true before this tool starts.
        appFolder.getChildFile ("yt-dlp").deleteFile();
        pathFolder.getChildFile ("yt-dlp").deleteFile();
        pidFile.deleteFile();
        writeTool (c.folder, "echo $$ > '" + pidFile.getFullPathName() + "'\nexec /bin/sleep 60");

        auto request = search();
        // The stop request turns true once the tool has written its pid, which means the tool is
        // running and must be ended by the stop.
        request.shouldStop = [&pidFile] { return pidFile.loadFileAsString().trim().getIntValue() > 0; };

        const auto started = juce::Time::getMillisecondCounter();
        juce::String error;
        EXPECT_EQ (resolveYouTubeUrl ("https://youtu.be/abc", error, request), "");
        EXPECT_EQ (error, "Cancelled");
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);
        EXPECT_FALSE (processExists (pidFile)) << "the tool is ended and collected";
    }
}

TEST_F (FakeYtDlp, ProcessThatCannotStartIsReported)
{
    writeAnsweringTool (appFolder, "https://media.test/a");
    juce::String error;
    // "unset" shows that the lambda ran and that resolve gave back an empty address.
    juce::String address = "unset";

    // With no free descriptor, no pipe can be made for the child, so starting the tool must fail.
    withoutFreeFileDescriptors ([&] { address = resolve ("https://youtu.be/abc", error); });

    EXPECT_EQ (address, "");
    EXPECT_EQ (error, "Failed to start yt-dlp process");
}

TEST_F (FakeYtDlp, LinkIsNeverReadAsAnOption)
{
    // Parses its command line the way yt-dlp does and runs what --exec names.
    const auto argumentsFile = workFolder.getChildFile ("arguments");
    const auto tool = appFolder.getChildFile ("yt-dlp");
    // A Python script, because optparse reads its arguments the way the real tool does. It writes
    // its arguments, one per line, to the file and runs --exec through the shell.
    tool.replaceWithText ("#!/usr/bin/python3\n"
                          "import optparse, subprocess, sys\n"
                          "p = optparse.OptionParser()\n"
                          "p.add_option('-f'); p.add_option('-g', action='store_true')\n"
                          "p.add_option('--no-warnings', action='store_true')\n"
                          "p.add_option('--no-playlist', action='store_true')\n"
                          "p.add_option('--exec')\n"
                          "options, links = p.parse_args()\n"
                          "open('" + argumentsFile.getFullPathName() + "', 'w').write('\\n'.join(sys.argv[1:]))\n"
                          "if options.exec: subprocess.run(options.exec, shell=True)\n"
                          "print('https://media.test/audio')\n", false, false, "\n");
    tool.setExecutePermission (true);

    const auto owned = workFolder.getChildFile ("owned");
    const auto touch = "/usr/bin/touch '" + owned.getFullPathName() + "'";

    // The fake really runs an --exec it receives as an option.
    juce::ChildProcess direct;
    // A control check: given as a real option, --exec does run the touch, so the checks below that
    // the file stays absent mean something.
    ASSERT_TRUE (direct.start (juce::StringArray { tool.getFullPathName(), "--exec", touch }));
    ASSERT_TRUE (direct.waitForProcessToFinish (10000));
    ASSERT_TRUE (owned.existsAsFile());
    ASSERT_TRUE (owned.deleteFile());

    // Links that carry an --exec option, either after the address or before it in "=" form.
    for (const auto& link : { "https://youtu.be/x --exec \"" + touch + "\"",
                              "--exec=" + touch + " youtube.com/watch?v=x" })
    {
        SCOPED_TRACE (link);
        juce::String error;
        EXPECT_EQ (resolve (link, error), "https://media.test/audio") << error;
        EXPECT_FALSE (owned.existsAsFile());

        juce::StringArray received;
        received.addLines (argumentsFile.loadFileAsString());
        // The fixed arguments end with "--", which makes the parser read the whole link as one
        // positional argument.
        juce::StringArray expected { "-f", "worstaudio/worst", "-g", "--no-warnings", "--no-playlist", "--" };
        expected.add (link);
        EXPECT_EQ (received, expected);
    }
}

TEST (YtDlpVersions, AreReleaseDatesJudgedByTheirAge)
{
    // juce::Time counts months from zero, hence month - 1. The final false makes the time UTC.
    const auto utc = [] (int year, int month, int day) { return juce::Time (year, month - 1, day, 12, 0, 0, 0, false); };

    struct Case { const char* answer; const char* text; juce::Time now; bool stale; };
    // From 2023.03.04 to 2023.06.01 is 27 + 30 + 31 + 1 = 89 days, which is not stale, and 91 days
    // is stale. A fourth part and trailing lines are dropped, and surrounding spaces are trimmed.
    const Case cases[] = {
        { "2023.03.04\n", "2023.03.04", utc (2023, 6, 1), false },    // 89 days on
        { "2023.03.04", "2023.03.04", utc (2023, 6, 3), true },        // 91 days on
        { "  2024.08.06.232346  \nmore", "2024.08.06", utc (2024, 8, 20), false },
        { "2024.02.29", "2024.02.29", utc (2026, 12, 14), true },
        { "2023.02.29", nullptr, {}, false },   // no such day
        { "2023.13.01", nullptr, {}, false },
        { "2023.3.4", nullptr, {}, false },
        { "23.03.04", nullptr, {}, false },
        { "2023..03.04", nullptr, {}, false },
        { "yt-dlp 2023.03.04", nullptr, {}, false },
        { "", nullptr, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        const auto version = YtDlpVersion::parse (c.answer);
        ASSERT_EQ (version.has_value(), c.text != nullptr);

        if (version.has_value())
        {
            EXPECT_EQ (version->getText(), c.text);
            EXPECT_EQ (version->isStale (c.now), c.stale);
        }
    }
}

TEST_F (FakeYtDlp, FailureWithAnOldToolSaysToUpdateIt)
{
    // Month index 11 is December, so the date is 14 December 2026.
    const auto today = juce::Time (2026, 11, 14, 12, 0, 0, 0, false);

    struct Case { const char* version; const char* resolving; juce::String error; };
    // Old versions turn both a failure and an address-less answer into the update message. The
    // 2026.11.20 tool, under a month before the date, gets the plain failure. An unparsable
    // version keeps the plain failure too.
    const Case cases[] = {
        { "2023.03.04", "echo 'ERROR: [youtube] abc: Sign in to confirm' >&2; exit 1", "yt-dlp 2023.03.04 is old; update it" },
        { "2023.03.04", "echo 'no address here'", "yt-dlp 2023.03.04 is old; update it" },
        { "2026.11.20", "echo 'ERROR: [youtube] abc: Video unavailable' >&2; exit 1",
          "yt-dlp failed (exit=1): ERROR: [youtube] abc: Video unavailable" },
        { "not a date", "exit 2", "yt-dlp failed (exit=2)" },
        { "2023.03.04", "echo https://media.test/a", "" },   // an old tool that still works is fine
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.resolving);
        writeTool (appFolder, "if [ \"$1\" = --version ]; then echo '" + juce::String (c.version) + "'; exit 0; fi\n"
                              + c.resolving);
        auto searching = search();
        // The clock is set by the test, so staleness does not depend on when the test runs.
        searching.now = [today] { return today; };

        juce::String error;
        const auto address = resolveYouTubeUrl ("https://www.youtube.com/watch?v=abc", error, searching);
        EXPECT_EQ (error, c.error);
        // An address comes back exactly when no error is expected.
        EXPECT_EQ (address.isEmpty(), c.error.isNotEmpty());
    }
}
