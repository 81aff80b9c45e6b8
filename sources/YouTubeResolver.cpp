#include "YouTubeResolver.h"

#include "YtDlpVersion.h"

namespace
{
    // The tool's file name on this platform.
   #if JUCE_WINDOWS
    const char* const ytDlpName = "yt-dlp.exe";
   #else
    const char* const ytDlpName = "yt-dlp";
   #endif

    constexpr int reapTimeoutMs = 1000;
    constexpr int stopPollMs = 20;
    constexpr int unexpectedOutputChars = 200;

    enum class Ending { finished, timedOut, stopped };

    /** Ends a process that overran its time and collects it, so that it leaves no zombie. */
    void endProcess (juce::ChildProcess& process)
    {
        process.kill();
        process.waitForProcessToFinish (reapTimeoutMs);
    }

    /** Waits for the process to end, in short steps so that a stop request is seen at once.
        A process that overruns or is stopped is ended here. */
    Ending waitForEnd (juce::ChildProcess& process, int timeoutMs, const std::function<bool()>& shouldStop)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            if (shouldStop != nullptr && shouldStop())
            {
                endProcess (process);
                return Ending::stopped;
            }

            const auto now = juce::Time::getMillisecondCounter();

            if (now >= deadline)
                break;

            if (process.waitForProcessToFinish (juce::jmin (stopPollMs, (int) (deadline - now))))
                return Ending::finished;
        }

        if (process.waitForProcessToFinish (0))
            return Ending::finished;

        endProcess (process);
        return Ending::timedOut;
    }

    /** What the tool run by this command prints for --version; empty when it cannot be run,
        fails, or says nothing within the limit. */
    juce::String versionAnswer (const juce::String& command, int timeoutMs, const std::function<bool()>& shouldStop)
    {
        juce::ChildProcess process;

        if (! process.start (juce::StringArray { command, "--version" },
                             juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return {};

        // A test still running at its limit counts as no answer; its output is never read,
        // since reading would wait for the process to end.
        if (waitForEnd (process, timeoutMs, shouldStop) != Ending::finished)
            return {};

        const auto output = process.readAllProcessOutput().trim();
        return process.getExitCode() == 0 ? output : juce::String();
    }

    /** True when the tool runs by its bare name from the search path and prints its version. */
    bool answersVersionTest (int timeoutMs, const std::function<bool()>& shouldStop)
    {
        return versionAnswer (ytDlpName, timeoutMs, shouldStop).isNotEmpty();
    }

    /** The reason a resolution failed, given the tool's own: that the tool is too old for
        YouTube, when its version says so. */
    juce::String failureReason (const juce::String& command, const juce::String& toolsReason, const YtDlpSearch& search)
    {
        const auto version = YtDlpVersion::parse (versionAnswer (command, search.versionTestTimeoutMs, search.shouldStop));

        if (version.has_value() && version->isStale (search.now()))
            return "yt-dlp " + version->getText() + " is old; update it";

        return toolsReason;
    }

    juce::String firstAddressLine (const juce::String& output)
    {
        for (const auto& line : juce::StringArray::fromLines (output))
        {
            const auto trimmed = line.trim();

            if (trimmed.startsWith ("http://") || trimmed.startsWith ("https://"))
                return trimmed;
        }

        return {};
    }
}

bool isYouTubeUrl (const juce::String& link)
{
    static const char* const patterns[] = { "youtube.com/watch", "youtu.be/", "youtube.com/live/",
                                            "youtube.com/shorts/", "youtube.com/embed/",
                                            "m.youtube.com/", "music.youtube.com/" };
    const auto text = link.toLowerCase().trim();

    for (const auto* pattern : patterns)
        if (text.contains (pattern))
            return true;

    return false;
}

juce::String findYtDlp()
{
    return findYtDlp (YtDlpSearch{});
}

juce::String findYtDlp (const YtDlpSearch& search)
{
    const auto nextToExecutable = search.applicationFolder.getChildFile (ytDlpName);

    if (nextToExecutable.existsAsFile())
        return nextToExecutable.getFullPathName();

    return answersVersionTest (search.versionTestTimeoutMs, search.shouldStop) ? juce::String (ytDlpName) : juce::String();
}

juce::String resolveYouTubeUrl (const juce::String& link, juce::String& error)
{
    return resolveYouTubeUrl (link, error, YtDlpSearch{});
}

juce::String resolveYouTubeUrl (const juce::String& link, juce::String& error, const YtDlpSearch& search)
{
    const auto command = findYtDlp (search);

    if (search.shouldStop != nullptr && search.shouldStop())
    {
        error = "Cancelled";
        return {};
    }

    if (command.isEmpty())
    {
        error = "yt-dlp not found. Install yt-dlp and add it to PATH, or place yt-dlp in the application folder.";
        return {};
    }

    // The link goes in as one argument after "--", so that no link can be read as an option.
    const juce::StringArray arguments { command, "-f", "worstaudio/worst", "-g", "--no-warnings",
                                        "--no-playlist", "--", link };
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        error = "Failed to start yt-dlp process";
        return {};
    }

    switch (waitForEnd (process, search.runTimeoutMs, search.shouldStop))
    {
        case Ending::finished:  break;
        case Ending::timedOut:  error = "yt-dlp timed out (30s)"; return {};
        case Ending::stopped:   error = "Cancelled"; return {};
    }

    const auto output = process.readAllProcessOutput().trim();
    const auto code = (int) process.getExitCode();

    if (code != 0 || output.isEmpty())
    {
        juce::String reason = "yt-dlp failed (exit=" + juce::String (code) + ")";

        if (output.isNotEmpty())
            reason << ": " << output;

        error = failureReason (command, reason, search);
        return {};
    }

    const auto address = firstAddressLine (output);

    if (address.isEmpty())
        error = failureReason (command, "yt-dlp returned unexpected output: " + output.substring (0, unexpectedOutputChars), search);

    return address;
}
