#pragma once

#include <juce_core/juce_core.h>

/** Where the loudness log lives, and which file holds a UTC day.

    The folder is $XDG_DATA_HOME/Tarnowell/log (~/.local/share/Tarnowell/log when the variable
    is unset or not an absolute path) on Linux and %LOCALAPPDATA%\Tarnowell\log on Windows: each
    platform's half is in LogFolderLinux.cpp or LogFolderWindows.cpp. A day's file is
    "YYYY-MM-DD.sqlite", named after the UTC date it covers.
*/
class LogFolder
{
public:
    /** The folder for this user; it may not exist yet. */
    static juce::File location();

    /** The file of the UTC day that holds this time (seconds since 1970). */
    static juce::File dayFile (const juce::File& folder, juce::int64 utcSeconds);

    /** "YYYY-MM-DD.sqlite" for the UTC day that holds this time. */
    static juce::String dayFileName (juce::int64 utcSeconds);
};
