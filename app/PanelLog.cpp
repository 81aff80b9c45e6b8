/*
 * Keeps one panel's seconds as fixed-size rows with readings in integer hundredths, and all slice
 * bytes in one buffer that each row points into by offset and length.
 */
#include "app/PanelLog.h"

#include "app/LogSchema.h"
#include "app/LogSliceCodec.h"

#include <algorithm>
#include <cmath>

namespace
{
    std::int32_t hundredthsOf (const std::optional<double>& value)
    {
        // A missing reading becomes noValue, which valueOf turns back into nothing.
        return value ? (std::int32_t) std::lround (*value * LogSchema::centiPerUnit) : PanelLog::noValue;
    }
}

void PanelLog::add (const LoggedSecond& second)
{
    // firstSliceByte is the buffer's size before this second's bytes go in, so consecutive
    // seconds' slices sit back to back.
    seconds.push_back ({ second.time, hundredthsOf (second.momentary), hundredthsOf (second.shortTerm),
                         hundredthsOf (second.truePeak), (std::uint32_t) sliceBytes.size(),
                         (std::uint16_t) second.sliceBytes, second.outage });

    if (second.slices != nullptr)
        sliceBytes.insert (sliceBytes.end(), second.slices, second.slices + second.sliceBytes);
}

std::pair<std::size_t, std::size_t> PanelLog::span (juce::int64 fromSecond, juce::int64 toSecond) const
{
    const auto byTime = [] (const Second& s, juce::int64 time) { return s.time < time; };
    // Binary search relies on rows in time order: with times 10, 11 and 12, span (11, 13) gives
    // (1, 3).
    const auto first = std::lower_bound (seconds.begin(), seconds.end(), fromSecond, byTime);
    const auto last = std::lower_bound (first, seconds.end(), toSecond, byTime);
    return { (std::size_t) (first - seconds.begin()), (std::size_t) (last - seconds.begin()) };
}

std::vector<double> PanelLog::sliceEnergies (std::size_t first, std::size_t last) const
{
    if (first >= last)
        return {};

    // The slices of seconds first to last - 1 are contiguous, so one decode covers them all.
    const auto begin = seconds[first].firstSliceByte;
    const auto end = seconds[last - 1].firstSliceByte + seconds[last - 1].sliceBytes;
    return LogSliceCodec::decode (sliceBytes.data() + begin, end - begin);
}

std::optional<double> PanelLog::valueOf (std::int32_t hundredths)
{
    return hundredths == noValue ? std::nullopt : std::optional<double> (hundredths / LogSchema::centiPerUnit);
}
