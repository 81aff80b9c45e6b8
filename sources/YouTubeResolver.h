#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Turns YouTube page links into media addresses with the external tool yt-dlp.

    The tool is looked for next to the running executable first, then on the search path, on
    every call. Everything runs synchronously on the calling thread: finding the tool may take
    up to the version-test limit, a resolution up to the run limit on top.
*/

/** True when the link (any case, surrounded by white space or not) contains one of the
    YouTube page patterns anywhere. */
bool isYouTubeUrl (const juce::String& link);

/** The command that runs yt-dlp: the full path of the one next to the executable, or the bare
    name when one on the search path answers its version test; "" when there is none. */
juce::String findYtDlp();

/** The media address yt-dlp gives for the link, or "" with error set to the reason. */
juce::String resolveYouTubeUrl (const juce::String& link, juce::String& error);

/** Where the tool is looked for and how long it may run; the defaults are the program's. */
struct YtDlpSearch
{
    juce::File applicationFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                       .getParentDirectory();
    int versionTestTimeoutMs = 5000;
    int runTimeoutMs = 30000;

    /** Asked while the tool runs; once it answers true the tool is ended at once and the
        resolution fails with the text "Cancelled". Lets a background resolution be abandoned. */
    std::function<bool()> shouldStop;

    /** The time a failed resolution judges the tool's age by (YtDlpVersion). */
    std::function<juce::Time()> now = [] { return juce::Time::getCurrentTime(); };
};

juce::String findYtDlp (const YtDlpSearch& search);
juce::String resolveYouTubeUrl (const juce::String& link, juce::String& error, const YtDlpSearch& search);
