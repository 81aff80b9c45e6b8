/*
 * Formats a running programme as one line: elapsed time as hours:minutes:seconds, then integrated
 * loudness, loudness range and highest true peak, each to one decimal with its unit.
 */
#include "ui/ProgrammeLine.h"

namespace
{
    constexpr int secondsPerMinute = 60;
    constexpr int secondsPerHour = 3600;

    juce::String valueOf (const std::optional<double>& reading, const char* unit)
    {
        return reading.has_value() ? juce::String (*reading, 1) + " " + unit : juce::String ("---");
    }
}

juce::String ProgrammeLine::textOf (const ProgrammeReadings& programme)
{
    if (! programme.running)
        return {};

    // Truncates to whole seconds, and hours do not wrap: 3725.9 s shows as 1:02:05.
    const auto whole = (int) programme.seconds;
    const auto elapsed = juce::String (whole / secondsPerHour) + ":"
                       + juce::String ((whole % secondsPerHour) / secondsPerMinute).paddedLeft ('0', 2) + ":"
                       + juce::String (whole % secondsPerMinute).paddedLeft ('0', 2);

    return juce::String (juce::CharPointer_UTF8 ("\xe2\x97\x8f ")) + elapsed
         + "  I " + valueOf (programme.integrated, "LUFS")
         + "  LRA " + valueOf (programme.loudnessRange, "LU")
         + "  TP " + valueOf (programme.maxTruePeak, "dBTP");
}
