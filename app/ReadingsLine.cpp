/*
 * Builds one JSON object per reading, on a single line. Fields are set in a fixed order on an
 * order-keeping JSON type, each reading is rounded to steps of 1 / readingsPerUnit or written as
 * null, and the timestamp is formatted by hand: floor division splits the milliseconds into days,
 * second of day and millisecond, and a day-count-to-date conversion gives the calendar date.
 */
#include "app/ReadingsLine.h"

#include "app/CommandLine.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace
{
    using Json = nlohmann::ordered_json;   // the fields in the order written here

    constexpr juce::int64 msPerSecond = 1000;
    constexpr int secondsPerMinute = 60;
    constexpr int secondsPerHour = 3600;
    constexpr juce::int64 secondsPerDay = 86400;
    constexpr juce::int64 daysBefore1970SinceMarch0000 = 719468;   // the civil calendar counted from 0000-03-01
    constexpr juce::int64 daysPerEra = 146097;                       // 400 Gregorian years

    // Integer division rounded toward negative infinity: floorDivide (-1, 1000) is -1 where plain
    // division gives 0.
    juce::int64 floorDivide (juce::int64 value, juce::int64 divisor) noexcept
    {
        return value / divisor - ((value % divisor != 0 && (value < 0) != (divisor < 0)) ? 1 : 0);
    }

    struct CivilDate
    {
        juce::int64 year;
        int month, day;
    };

    /** The Gregorian date of a day counted from 1970-01-01, after Howard Hinnant's
        civil_from_days: years run from March, so that a leap day comes last. */
    CivilDate civilDate (juce::int64 daysSince1970) noexcept
    {
        // Counting from 0000-03-01 puts the leap day at the end of each year. Day 0 traces to era
        // 4, day of era 135080, year of era 369, day of year 306 and month-from-March 10, hence
        // month 1, day 1 and year 369 + 1600 + 1 = 1970.
        const auto days = daysSince1970 + daysBefore1970SinceMarch0000;
        const auto era = floorDivide (days, daysPerEra);
        const auto dayOfEra = days - era * daysPerEra;                                                    // [0, 146096]
        // Taking out the leap days of each 4, 100 and 400 years lets a plain division by 365 give
        // the year within the era.
        const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // [0, 399]
        const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);           // [0, 365]
        const auto monthFromMarch = (5 * dayOfYear + 2) / 153;                                           // [0, 11]
        const auto day = (int) (dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
        // Months counted from March map to 3..12 and then 1..2; January and February fall in the
        // next calendar year, hence the +1 below.
        const auto month = (int) (monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
        return { yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day };
    }

    /** The reading rounded to ReadingsLine::readingsPerUnit, or null; never "-0.0". */
    Json reading (const std::optional<double>& value)
    {
        if (! value.has_value() || ! std::isfinite (*value))
            return nullptr;

        // Adding 0.0 turns negative zero into positive zero: -0.04 rounds to -0.0 and is written
        // as 0.0.
        return std::round (*value * ReadingsLine::readingsPerUnit) / ReadingsLine::readingsPerUnit + 0.0;
    }
}

std::string ReadingsLine::make (int index, const SourceDescription& source, const LoudnessReadings& readings,
                                const SourceStatus& status, juce::int64 utcMs)
{
    Json line;
    line["time"] = utcTime (utcMs);
    line["index"] = index;
    line["source"] = CommandLine::argumentFor (source).toStdString();
    line["momentary"] = reading (readings.momentary);
    line["short_term"] = reading (readings.shortTerm);
    line["integrated"] = reading (readings.integrated);
    line["loudness_range"] = reading (readings.loudnessRange);
    line["true_peak"] = reading (readings.truePeak);
    line["max_momentary"] = reading (readings.maxMomentary);
    line["max_short_term"] = reading (readings.maxShortTerm);
    line["health"] = status.healthText.toStdString();
    line["health_level"] = levelWord (status.healthLevel);
    line["frames_analysed"] = readings.framesAnalysed;

    // Compact, ASCII kept as it is, text that is not UTF-8 replaced rather than thrown over.
    return line.dump (-1, ' ', false, Json::error_handler_t::replace);
}

std::string ReadingsLine::utcTime (juce::int64 utcMs)
{
    // For example 90061250 ms gives 90061 s, day 1 and second of day 3661, so
    // "1970-01-02T01:01:01.250Z".
    const auto seconds = floorDivide (utcMs, msPerSecond);
    const auto days = floorDivide (seconds, secondsPerDay);
    const auto secondOfDay = (int) (seconds - days * secondsPerDay);
    const auto date = civilDate (days);

    char text[40];
    std::snprintf (text, sizeof (text), "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                   (long long) date.year, date.month, date.day,
                   secondOfDay / secondsPerHour, secondOfDay / secondsPerMinute % secondsPerMinute,
                   secondOfDay % secondsPerMinute,
                   (int) (utcMs - seconds * msPerSecond));
    return text;
}

const char* ReadingsLine::levelWord (StreamHealth::Level level) noexcept
{
    switch (level)
    {
        case StreamHealth::Level::good:      return "good";
        case StreamHealth::Level::warning:   return "warning";
        case StreamHealth::Level::bad:       return "bad";
        case StreamHealth::Level::inactive:  return "inactive";
    }

    // Reached only for a value outside the four named levels.
    return "inactive";
}
