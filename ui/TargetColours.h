#pragma once

#include "metering/LoudnessTarget.h"

#include <juce_graphics/juce_graphics.h>

/** How a panel shows what a reading means against its loudness target (LoudnessTarget::judge):
    the colour it is written and filled in, and a word beside it. */
namespace TargetColours
{
    /** The colour a value of this meaning is written and filled in. Each one is readable on the
        panel's dark face. */
    juce::Colour colourOf (LoudnessTarget::Meaning);

    /** A word beside a value whose meaning is not plain "within", so that colour is never the
        only sign of it: "LOW", "HIGH", "NEAR", "OVER"; empty otherwise. */
    juce::String markOf (LoudnessTarget::Meaning);
}
