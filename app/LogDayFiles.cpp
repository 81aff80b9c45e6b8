#include "app/LogDayFiles.h"

#include <regex>

namespace
{
    constexpr int dateLength = 10;   // "YYYY-MM-DD"

    // Days since 1970-01-01 of a civil date and back (H. Hinnant's algorithms).
    juce::int64 daysFromCivil (juce::int64 y, unsigned m, unsigned d) noexcept
    {
        y -= m <= 2 ? 1 : 0;
        const juce::int64 era = (y >= 0 ? y : y - 399) / 400;
        const auto yoe = (unsigned) (y - era * 400);
        const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + (juce::int64) doe - 719468;
    }

    void civilFromDays (juce::int64 z, juce::int64& y, unsigned& m, unsigned& d) noexcept
    {
        z += 719468;
        const juce::int64 era = (z >= 0 ? z : z - 146096) / 146097;
        const auto doe = (unsigned) (z - era * 146097);
        const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const unsigned mp = (5 * doy + 2) / 153;
        d = doy - (153 * mp + 2) / 5 + 1;
        m = mp < 10 ? mp + 3 : mp - 9;
        y = (juce::int64) yoe + era * 400 + (m <= 2 ? 1 : 0);
    }
}

juce::int64 LogDayFiles::dayOf (juce::int64 utcSecond) noexcept
{
    return utcSecond >= 0 ? utcSecond / secondsPerDay : -((-utcSecond + secondsPerDay - 1) / secondsPerDay);
}

juce::String LogDayFiles::dateOf (juce::int64 day)
{
    juce::int64 y;
    unsigned m, d;
    civilFromDays (day, y, m, d);
    return juce::String (y).paddedLeft ('0', 4) + "-" + juce::String (m).paddedLeft ('0', 2) + "-"
         + juce::String (d).paddedLeft ('0', 2);
}

std::optional<juce::int64> LogDayFiles::dayOfFileName (const juce::String& fileName)
{
    const auto date = fileName.substring (0, dateLength);

    static const std::regex suffix (R"(^\.sqlite(\.([0-9]+\.)?damaged)?(-wal|-shm|-journal)?$)");

    if (! std::regex_match (fileName.substring (dateLength).toStdString(), suffix) || ! date.containsOnly ("0123456789-")
        || date.length() != dateLength || date[4] != '-' || date[7] != '-')
        return std::nullopt;

    const auto y = date.substring (0, 4).getLargeIntValue();
    const auto m = (unsigned) date.substring (5, 7).getIntValue();
    const auto d = (unsigned) date.substring (8, 10).getIntValue();
    const auto day = daysFromCivil (y, m, d);

    // Only a real date, written as this program writes it.
    if (dateOf (day) != date)
        return std::nullopt;

    return day;
}

juce::File LogDayFiles::asideFor (const juce::File& file)
{
    auto aside = file.getSiblingFile (file.getFileName() + damagedSuffix);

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
