/*
 * Lets tests run a scripted yt-dlp: the constructor puts a temporary folder first on PATH,
 * behave() writes an executable Python script named yt-dlp there, and each real run of that script
 * writes its process id to a file that runPid, waitForRunPid and isRunning use to follow it. The
 * message-pump helpers let asynchronous callbacks arrive while a test waits.
 */
#include "FakeYtDlp.h"

#include <juce_events/juce_events.h>

namespace testsupport
{
    bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        // The condition is tested before each 10 ms dispatch, so this returns true at once when it
        // already holds, and false only once the deadline has passed with it still false.
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        return true;
    }

    void pumpMessagesFor (int milliseconds)
    {
        // The condition never holds, so this always pumps for the whole time.
        pumpMessagesUntil ([] { return false; }, milliseconds);
    }

    FakeYtDlpOnPath::FakeYtDlpOnPath()
        : path ("PATH", folder.getFile().getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {})),
          pidFile (folder.getChildFile ("pid"))
    {
    }

    void FakeYtDlpOnPath::behave (double delaySeconds, const juce::String& output, int exitCode,
                                  const juce::String& version) const
    {
        auto tool = folder.getChildFile ("yt-dlp");
        // A version query exits before the pid file is written, so it never counts as a run;
        // newlines in the output are escaped so the quoted text stays on one line of Python.
        tool.replaceWithText ("#!/usr/bin/python3\n"
                              "import os, sys, time\n"
                              "if sys.argv[1:] == ['--version']:\n"
                              "    print(" + version.quoted ('\'') + "); sys.exit(0)\n"
                              "open(" + pidFile.getFullPathName().quoted ('\'') + ", 'w').write(str(os.getpid()))\n"
                              "time.sleep(" + juce::String (delaySeconds) + ")\n"
                              "print(" + output.replace ("\n", "\\n").quoted ('\'') + ")\n"
                              "sys.exit(" + juce::String (exitCode) + ")\n",
                              false, false, "\n");
        tool.setExecutePermission (true);
    }

    int FakeYtDlpOnPath::waitForRunPid() const
    {
        pumpMessagesUntil ([this] { return runPid() > 0; }, 10000);
        return runPid();
    }

    bool FakeYtDlpOnPath::isRunning (int pid)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        // The state letter follows the last ')' because the command name in parentheses may itself
        // contain one; 'Z' marks a zombie.
        return pid > 0 && stat.isNotEmpty()
            && ! stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWith ("Z");
    }
}
