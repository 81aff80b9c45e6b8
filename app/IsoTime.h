#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Times as ISO 8601 text, for the reports: read with a UTC offset, written in UTC.

    Reading takes "YYYY-MM-DDThh:mm:ss" with optional decimals of a second, then "Z" or an
    offset "+hh:mm" / "-hh:mm" (a time without either is refused: a report's range must not
    depend on the machine's time zone). Dates run from the year 1970 to 9999 and every field
    is checked, so "2026-02-30T00:00:00Z" is refused rather than moved to March.
*/
class IsoTime
{
public:
    /** Milliseconds since 1970-01-01 UTC, or nothing when the text is not such a time. */
    static std::optional<juce::int64> parseUtcMs (const juce::String& text);

    /** "YYYY-MM-DDThh:mm:ssZ". */
    static juce::String utcSeconds (juce::int64 utcSeconds);

    /** "YYYY-MM-DD", the UTC date. */
    static juce::String utcDate (juce::int64 utcSeconds);

    /** The day (days since 1970-01-01, earlier days negative) that holds a UTC second. */
    static juce::int64 dayOf (juce::int64 utcSeconds) noexcept;

    /** Days since 1970-01-01 of a proleptic Gregorian date. */
    static juce::int64 daysFromCivil (int year, int month, int day) noexcept;

    struct Date { int year, month, day; };
    static Date civilFromDays (juce::int64 days) noexcept;

    static constexpr juce::int64 secondsPerDay = 86400;
};
