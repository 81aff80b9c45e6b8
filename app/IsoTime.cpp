/*
 * Reads ISO 8601 times that carry an explicit offset into UTC milliseconds, and writes UTC seconds
 * back as date or date-time text. parseUtcMs reads fixed-width fields through digits and expect,
 * which share one advancing position. It then checks every field's range, adds the decimals and
 * subtracts the offset; the text must be used up. Dates and day counts since 1970 convert both
 * ways, and the writers split a second into its day by floor division, so seconds before 1970 land
 * on the right earlier day.
 */
#include "app/IsoTime.h"

#include <cstdio>

namespace
{
    constexpr int firstYear = 1970, lastYear = 9999;
    constexpr int hoursPerDay = 24, minutesPerHour = 60, secondsPerMinute = 60;
    constexpr juce::int64 msPerSecond = 1000;
    constexpr int longestOffsetHours = 14;   // UTC+14, the furthest offset in use

    bool isLeap (int year) noexcept
    {
        // 2000 and 2024 are leap years, 1900 is not.
        return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    }

    int daysInMonth (int year, int month) noexcept
    {
        constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        // The month must be 1 to 12: parseUtcMs checks it before this call, through short-circuit
        // order.
        return month == 2 && isLeap (year) ? 29 : days[month - 1];
    }

    /** Reads exactly `count` digits at text[position]. */
    std::optional<int> digits (const juce::String& text, int& position, int count)
    {
        int value = 0;

        // Each digit moves the shared position, so the caller goes on right after the field.
        for (int i = 0; i < count; ++i, ++position)
        {
            const auto c = text[position];

            if (c < '0' || c > '9')
                return std::nullopt;

            value = value * 10 + (int) (c - '0');
        }

        return value;
    }

    bool expect (const juce::String& text, int& position, juce::juce_wchar wanted)
    {
        // At the end of the text the character read is 0, which never matches.
        if (text[position] != wanted)
            return false;

        ++position;
        return true;
    }
}

juce::int64 IsoTime::daysFromCivil (int year, int month, int day) noexcept
{
    // Howard Hinnant's days_from_civil, for years after 0.
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01: y = 1969, era = 4, yearOfEra = 369, dayOfYear = 306, dayOfEra = 135080,
    // giving 584388 + 135080 - 719468 = 0.
    return (juce::int64) era * 146097 + dayOfEra - 719468;
}

IsoTime::Date IsoTime::civilFromDays (juce::int64 days) noexcept
{
    days += 719468;
    // Rounds toward minus infinity, so civilFromDays(-1) gives 1969-12-31.
    const auto era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = days - era * 146097;
    const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const auto monthIndex = (5 * dayOfYear + 2) / 153;
    const auto day = (int) (dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const auto month = (int) (monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const auto year = (int) (yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return { year, month, day };
}

std::optional<juce::int64> IsoTime::parseUtcMs (const juce::String& text)
{
    int p = 0;
    const auto year = digits (text, p, 4);
    if (! year || ! expect (text, p, '-')) return std::nullopt;
    const auto month = digits (text, p, 2);
    if (! month || ! expect (text, p, '-')) return std::nullopt;
    const auto day = digits (text, p, 2);
    if (! day || ! expect (text, p, 'T')) return std::nullopt;
    const auto hour = digits (text, p, 2);
    if (! hour || ! expect (text, p, ':')) return std::nullopt;
    const auto minute = digits (text, p, 2);
    if (! minute || ! expect (text, p, ':')) return std::nullopt;
    const auto second = digits (text, p, 2);
    if (! second) return std::nullopt;

    if (*year < firstYear || *year > lastYear || *month < 1 || *month > 12 || *day < 1
        || *day > daysInMonth (*year, *month) || *hour >= hoursPerDay || *minute >= minutesPerHour
        || *second >= secondsPerMinute)
        return std::nullopt;

    juce::int64 ms = 0;

    if (expect (text, p, '.'))
    {
        // Decimals of a second: the first three count, the rest must still be digits.
        int decimals = 0;

        // ".5" reads 5 and is scaled to 500 ms; ".12345" keeps 123 ms.
        for (; text[p] >= '0' && text[p] <= '9'; ++p, ++decimals)
            if (decimals < 3)
                ms = ms * 10 + (text[p] - '0');

        if (decimals == 0)
            return std::nullopt;

        for (int i = decimals; i < 3; ++i)
            ms *= 10;
    }

    juce::int64 offsetSeconds = 0;

    if (! expect (text, p, 'Z'))
    {
        const auto sign = text[p];

        if (sign != '+' && sign != '-')
            return std::nullopt;

        ++p;
        const auto offsetHours = digits (text, p, 2);
        if (! offsetHours || ! expect (text, p, ':')) return std::nullopt;
        const auto offsetMinutes = digits (text, p, 2);

        if (! offsetMinutes || *offsetHours > longestOffsetHours || *offsetMinutes >= minutesPerHour)
            return std::nullopt;

        // "+02:30" gives 9000 s, which is subtracted, so 12:00+02:30 is 09:30 UTC.
        offsetSeconds = (sign == '+' ? 1 : -1) * ((juce::int64) *offsetHours * minutesPerHour + *offsetMinutes) * secondsPerMinute;
    }

    if (p != text.length())
        return std::nullopt;

    const auto local = daysFromCivil (*year, *month, *day) * secondsPerDay
                       + ((juce::int64) *hour * minutesPerHour + *minute) * secondsPerMinute + *second;
    const auto utcMs = (local - offsetSeconds) * msPerSecond + ms;
    // A time before 1970 in UTC is refused, e.g. 1970-01-01T00:00:00+01:00, which would be
    // -3600000 ms.
    return utcMs >= 0 ? std::optional<juce::int64> (utcMs) : std::nullopt;
}

juce::int64 IsoTime::dayOf (juce::int64 utcSeconds) noexcept
{
    // Floor division: -1 gives day -1, not 0.
    return utcSeconds >= 0 ? utcSeconds / secondsPerDay : -((-utcSeconds + secondsPerDay - 1) / secondsPerDay);
}

juce::String IsoTime::utcDate (juce::int64 utcSeconds)
{
    const auto date = civilFromDays (dayOf (utcSeconds));
    char text[32];
    std::snprintf (text, sizeof (text), "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

juce::String IsoTime::utcSeconds (juce::int64 utcSeconds)
{
    // For -1 s the offset into its day is 86399, written as T23:59:59Z.
    const auto inDay = (int) (utcSeconds - dayOf (utcSeconds) * secondsPerDay);
    char text[32];
    std::snprintf (text, sizeof (text), "T%02d:%02d:%02dZ", inDay / 3600, (inDay / 60) % 60, inDay % 60);
    return utcDate (utcSeconds) + juce::String (text);
}
