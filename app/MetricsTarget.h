#pragma once

#include <juce_core/juce_core.h>

/** The numbers of a source's loudness target that the metrics export: the one place that
    finds them, from the target's key (empty or unknown: the default preset). */
struct MetricsTarget
{
    double loudness = 0.0;        // LUFS
    double tolerance = 0.0;       // ± LU around loudness
    double truePeakLimit = 0.0;   // dBTP

    static MetricsTarget of (const juce::String& targetKey);
};
