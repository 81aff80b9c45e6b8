/*
 * Turns a target key into the three exported numbers, using the default preset when the key
 * matches none.
 */
#include "app/MetricsTarget.h"

#include "ui/LoudnessTarget.h"

MetricsTarget MetricsTarget::of (const juce::String& targetKey)
{
    const auto& target = LoudnessTarget::of (LoudnessTarget::presetWithKey (targetKey).value_or (LoudnessTarget::defaultPreset));
    return { target.loudness, target.tolerance, target.truePeakLimit };
}
