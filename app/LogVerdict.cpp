/*
 * Builds the verdict text for a programme by comparing its readings, rounded to hundredths, with
 * the target's band and true-peak limit.
 */
#include "app/LogVerdict.h"

#include <cmath>

namespace
{
    constexpr double storedSteps = 100.0;   // hundredths, as the log stores them

    double stored (double value)   { return std::round (value * storedSteps) / storedSteps; }

    juce::String number (double value)
    {
        // Prints hundredths, then cuts trailing zeros and any bare point: -23.0 prints -23 and
        // -0.30 prints -0.3.
        return juce::String (stored (value), 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }
}

juce::String LogVerdict::of (const ProgrammeReadings& readings, const LoudnessTarget& target)
{
    juce::StringArray failures;
    const auto band = number (target.loudness) + " +-" + number (target.tolerance) + " LU";

    if (! readings.integrated.has_value())
        failures.add ("no integrated loudness");
    else if (const auto integrated = stored (*readings.integrated); integrated < target.loudness - target.tolerance)
        failures.add ("integrated " + number (integrated) + " LUFS below " + band);
    else if (integrated > target.loudness + target.tolerance)
        failures.add ("integrated " + number (integrated) + " LUFS above " + band);

    // A missing true peak is not a failure; only a missing integrated loudness fails.
    if (readings.maxTruePeak.has_value() && stored (*readings.maxTruePeak) > target.truePeakLimit)
        failures.add ("true peak " + number (*readings.maxTruePeak) + " dBTP over " + number (target.truePeakLimit) + " dBTP");

    return failures.isEmpty() ? juce::String (pass) : failures.joinIntoString ("; ");
}
