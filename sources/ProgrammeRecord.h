#pragma once

#include "metering/ProgrammeReadings.h"

#include <juce_core/juce_core.h>

/** A programme of a source as the Monitor saw it: when it started and stopped (UTC
    milliseconds since 1970; endUtcMs 0 while it runs) and what it measured. */
struct ProgrammeRecord
{
    juce::int64 startUtcMs = 0, endUtcMs = 0;
    ProgrammeReadings readings;
};
