/*
 * Holds the four preset targets in a table indexed by Preset, finds them by enum or by session
 * key, and judges readings against a chosen target. judge() rounds a value to one decimal as the
 * panel shows it. It leaves loudness range and near-silent readings unjudged, compares peaks with
 * the true-peak limit, and compares loudness with a band whose width toleranceFor() widens for
 * momentary and short-term readings.
 */
#include "LoudnessTarget.h"

#include <cmath>

namespace
{
    // Indexed by Preset.
    const LoudnessTarget presets[] = {
        { "EBU R128 -23",  "ebu-r128",     -23.0, 1.0, -1.0 },
        { "ATSC A/85 -24", "atsc-a85",     -24.0, 2.0, -2.0 },
        { "Streaming -16", "streaming-16", -16.0, 1.0, -1.0 },
        { "Music -14",     "music-14",     -14.0, 1.0, -1.0 },
    };

    double asShown (double value)
    {
        // Rounds to one decimal: -24.04 becomes -24.0, so against -23 ±1 it is judged within
        // rather than below.
        return std::round (value * 10.0) / 10.0;
    }

    juce::String wholeNumber (double value)
    {
        return juce::String ((int) std::lround (value));
    }
}

const LoudnessTarget& LoudnessTarget::of (Preset preset)
{
    // The table's order must match Preset's enumerators, and preset must be one of the four.
    return presets[(size_t) preset];
}

std::optional<LoudnessTarget::Preset> LoudnessTarget::presetWithKey (const juce::String& key)
{
    // Scans the four presets comparing keys exactly, so an unknown key gives nullopt.
    for (auto preset : allPresets)
        if (key == of (preset).key)
            return preset;

    return std::nullopt;
}

juce::String LoudnessTarget::describe() const
{
    return wholeNumber (loudness) + " LUFS " + juce::String (juce::CharPointer_UTF8 ("\xc2\xb1"))
           + wholeNumber (tolerance) + " LU, true peak up to " + wholeNumber (truePeakLimit) + " dBTP";
}

double LoudnessTarget::toleranceFor (Reading reading) const
{
    switch (reading)
    {
        // For EBU R128 (tolerance 1), momentary allows 8 LU, so alertLevelFor() gives -15 LUFS;
        // short-term allows 5 LU, giving -18.
        case Reading::momentary:  return tolerance + momentaryWidening;
        case Reading::shortTerm:  return tolerance + shortTermWidening;
        case Reading::integrated:
        case Reading::peak:
        case Reading::loudnessRange: break;
    }

    return tolerance;
}

double LoudnessTarget::alertLevelFor (Reading reading) const
{
    return reading == Reading::peak ? truePeakLimit : loudness + toleranceFor (reading);
}

LoudnessTarget::Meaning LoudnessTarget::judge (Reading reading, double value) const
{
    const double shown = asShown (value);

    // The silence test uses the raw value, not the rounded one: -69.04 is unjudged, while -68.96
    // (also shown as -69.0) is judged.
    if (reading == Reading::loudnessRange || value <= silenceShownBelow)
        return Meaning::unjudged;

    if (reading == Reading::peak)
    {
        // With a limit of -1, a peak of -0.96 shows as -1.0 and is nearLimit, while -0.94 shows as
        // -0.9 and is overLimit.
        if (shown > truePeakLimit)                   return Meaning::overLimit;
        if (shown >= truePeakLimit - nearLimitRange) return Meaning::nearLimit;
        return Meaning::within;
    }

    const double band = toleranceFor (reading);

    if (shown > loudness + band) return Meaning::above;
    if (shown < loudness - band) return Meaning::below;
    return Meaning::within;
}
