#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The loudness log's files in its folder: one a UTC day, named "YYYY-MM-DD.sqlite", and how
    long they are kept. Days are counted in the proleptic Gregorian calendar from UTC seconds,
    never through the local time zone. */
class LogDayFiles
{
public:
    static constexpr juce::int64 secondsPerDay = 86400;   // IsoTime::secondsPerDay
    static constexpr const char* extension = ".sqlite";
    static constexpr const char* damagedSuffix = ".damaged";

    /** The day (days since 1970-01-01) of a UTC second. */
    static juce::int64 dayOf (juce::int64 utcSecond) noexcept;

    /** "2026-12-14" for the day. */
    static juce::String dateOf (juce::int64 day);

    /** The day a file's name stands for: "2026-12-14.sqlite", its SQLite companions ("-wal",
        "-shm", "-journal") and the same of a damaged file moved aside ("2026-12-14.sqlite.damaged",
        "2026-12-14.sqlite.2.damaged-wal"); empty for any other name. */
    static std::optional<juce::int64> dayOfFileName (const juce::String& fileName);

    /** A free name for a damaged day file moved aside: "<name>.damaged", else "<name>.2.damaged"... */
    static juce::File asideFor (const juce::File& file);

    /** The file of the day in the folder. */
    static juce::File fileFor (const juce::File& folder, juce::int64 day);

    /** Deletes the folder's files of days before the last keepDays (today is the last of them);
        returns how many it deleted. Files of other names are left alone. */
    static int removeOld (const juce::File& folder, juce::int64 today, int keepDays);
};
