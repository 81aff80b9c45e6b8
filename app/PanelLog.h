#pragma once

#include "app/LoggedRows.h"

#include <cstdint>
#include <limits>
#include <vector>

/** What the summaries of a report need of one panel's logged seconds, kept compactly: a day of
    one panel is 86,400 seconds, and a report may hold many panels. Readings are kept in
    hundredths as the log stores them; the slices as the log codes them, decoded only for the
    span being measured.
*/
class PanelLog
{
public:
    static constexpr std::int32_t noValue = std::numeric_limits<std::int32_t>::min();

    struct Second
    {
        juce::int64 time;
        std::int32_t momentary, shortTerm, truePeak;   // hundredths, or noValue
        std::uint32_t firstSliceByte;
        std::uint16_t sliceBytes;
        bool outage;
    };

    explicit PanelLog (const LoggedSource& loggedSource)    : source (loggedSource) {}

    /** Appends a second; seconds come in time order. */
    void add (const LoggedSecond& second);

    /** The seconds in [fromSecond, toSecond), as indices into getSeconds(). */
    std::pair<std::size_t, std::size_t> span (juce::int64 fromSecond, juce::int64 toSecond) const;

    /** The slice energies of the seconds [first, last), in order. */
    std::vector<double> sliceEnergies (std::size_t first, std::size_t last) const;

    static std::optional<double> valueOf (std::int32_t hundredths);

    const std::vector<Second>& getSeconds() const noexcept    { return seconds; }

    const LoggedSource source;

private:
    std::vector<Second> seconds;
    std::vector<std::uint8_t> sliceBytes;
};
