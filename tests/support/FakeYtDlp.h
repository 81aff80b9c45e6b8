#pragma once

#include "ScopedEnvironmentVariable.h"
#include "TemporaryFolder.h"

#include <functional>

namespace testsupport
{
    /** Runs the JUCE message loop (where background work reports back) until the condition
        holds or the time is up; true when it holds. */
    bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs);

    void pumpMessagesFor (int milliseconds);

    /** A stand-in for yt-dlp, first on the search path while this object lives. It answers the
        version test with its version, and otherwise records its process id, waits, prints its
        text and exits with its code, all as last set with behave(). */
    class FakeYtDlpOnPath
    {
    public:
        FakeYtDlpOnPath();

        void behave (double delaySeconds, const juce::String& output, int exitCode,
                     const juce::String& version = "2099.01.01") const;

        /** The process id of the last run that has started; 0 if none. */
        int runPid() const    { return pidFile.loadFileAsString().getIntValue(); }

        /** runPid, once there is one (the message loop runs meanwhile, for up to 10 s). */
        int waitForRunPid() const;

        /** Forgets the recorded process id. */
        void clearRunPid() const    { pidFile.deleteFile(); }

        /** True while the process exists and is not a zombie. */
        static bool isRunning (int pid);

    private:
        TemporaryFolder folder;
        ScopedEnvironmentVariable path;
        const juce::File pidFile;

        JUCE_DECLARE_NON_COPYABLE (FakeYtDlpOnPath)
    };
}
