#pragma once

#include <juce_core/juce_core.h>

/** How an attempt of the loudness log to open or write its file went. */
struct LogOutcome
{
    enum class Kind
    {
        written,      // all is well
        unwritable,   // the folder or file cannot be written (permissions, a read-only disk)
        diskFull,     // no room left
        failed        // anything else SQLite or the file system refused
    };

    Kind kind = Kind::written;
    juce::String detail;   // what went wrong, in words; empty when written

    bool ok() const noexcept   { return kind == Kind::written; }

    /** The one line that says why the log stopped: "Log stopped: disk full (...)". */
    juce::String describe() const;
};
