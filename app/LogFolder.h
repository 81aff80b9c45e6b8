#pragma once

#include <juce_core/juce_core.h>

/** Where the loudness log keeps its day files: $XDG_DATA_HOME/Tarnowell/log
    (~/.local/share/Tarnowell/log when it is not set) on Linux, %LOCALAPPDATA%\Tarnowell\log
    on Windows. Made when the log first writes, not here. */
class LogFolder
{
public:
    static juce::File defaultLocation();

    /** The location as the help text says it. */
    static juce::String defaultLocationInWords();
};
