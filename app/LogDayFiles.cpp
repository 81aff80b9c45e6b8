/*
 * Converts between UTC days and day-file names, finds free names for damaged files, and deletes
 * files past the kept range. dayOfFileName accepts a name only when its first ten characters are a
 * date that dateOf writes back the same, followed by one of the known suffixes. removeOld deletes
 * only names that dayOfFileName accepts, so files with other names stay.
 */
#include "app/LogDayFiles.h"

#include "app/IsoTime.h"

#include <regex>

namespace
{
    constexpr int dateLength = 10;   // "YYYY-MM-DD"
}

juce::int64 LogDayFiles::dayOf (juce::int64 utcSecond) noexcept
{
    return IsoTime::dayOf (utcSecond);
}

juce::String LogDayFiles::dateOf (juce::int64 day)
{
    return IsoTime::utcDate (day * secondsPerDay);
}

std::optional<juce::int64> LogDayFiles::dayOfFileName (const juce::String& fileName)
{
    const auto date = fileName.substring (0, dateLength);

    // Accepts ".sqlite", optionally followed by ".damaged" or ".N.damaged", and then optionally
    // one of the companion suffixes.
    static const std::regex suffix (R"(^\.sqlite(\.([0-9]+\.)?damaged)?(-wal|-shm|-journal)?$)");

    if (! std::regex_match (fileName.substring (dateLength).toStdString(), suffix) || ! date.containsOnly ("0123456789-")
        || date.length() != dateLength || date[4] != '-' || date[7] != '-')
        return std::nullopt;

    const auto day = IsoTime::daysFromCivil (date.substring (0, 4).getIntValue(), date.substring (5, 7).getIntValue(),
                                             date.substring (8, 10).getIntValue());

    // Only a real date, written as this program writes it.
    if (dateOf (day) != date)
        return std::nullopt;

    return day;
}

juce::File LogDayFiles::asideFor (const juce::File& file)
{
    auto aside = file.getSiblingFile (file.getFileName() + damagedSuffix);

    // Numbering starts at 2: the unnumbered name is the first choice.
    for (int n = 2; aside.exists(); ++n)
        aside = file.getSiblingFile (file.getFileName() + "." + juce::String (n) + damagedSuffix);

    return aside;
}

juce::File LogDayFiles::fileFor (const juce::File& folder, juce::int64 day)
{
    return folder.getChildFile (dateOf (day) + extension);
}

int LogDayFiles::removeOld (const juce::File& folder, juce::int64 today, int keepDays)
{
    int removed = 0;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        if (const auto day = dayOfFileName (file.getFileName()); day.has_value() && *day <= today - keepDays)
            removed += file.deleteFile() ? 1 : 0;

    return removed;
}
