/*
 * Reads yt-dlp's version answer as a release date and judges its age against a day passed in.
 * parse keeps only a first line of digits and dots, checks the date against the calendar and
 * stores midnight UTC of that day.
 */
#include "YtDlpVersion.h"

namespace
{
    constexpr int firstYear = 2000, lastYear = 9999;   // yt-dlp's releases are dated 2021 on
    constexpr int monthsInYear = 12;
    constexpr juce::int64 millisecondsPerDay = 24LL * 60 * 60 * 1000;

    int daysInMonth (int year, int month)
    {
        constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29 : days[month - 1];
    }
}

std::optional<YtDlpVersion> YtDlpVersion::parse (const juce::String& answer)
{
    const auto line = juce::StringArray::fromLines (answer)[0].trim();
    const auto parts = juce::StringArray::fromTokens (line, ".", "");

    // A nightly's fourth part passes here, but is left out of the kept text.
    if (parts.size() < 3 || ! line.containsOnly ("0123456789."))
        return std::nullopt;

    for (const auto& part : parts)
        if (part.isEmpty())
            return std::nullopt;

    const auto year = parts[0].getIntValue(), month = parts[1].getIntValue(), day = parts[2].getIntValue();

    // An impossible date such as 2023.02.29 fails because daysInMonth gives 28 for a year that is
    // not a leap year.
    if (parts[0].length() != 4 || parts[1].length() != 2 || parts[2].length() != 2
        || year < firstYear || year > lastYear || month < 1 || month > monthsInYear || day < 1
        || day > daysInMonth (year, month))
        return std::nullopt;

    // juce::Time counts months from 0, and false builds the time in UTC.
    return YtDlpVersion (parts[0] + "." + parts[1] + "." + parts[2],
                         juce::Time (year, month - 1, day, 0, 0, 0, 0, false));
}

bool YtDlpVersion::isStale (juce::Time now) const
{
    // A release 91 days before now is stale; exactly 90 days is not.
    return now.toMilliseconds() - released.toMilliseconds() > (juce::int64) staleAfterDays * millisecondsPerDay;
}
