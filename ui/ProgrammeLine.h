#pragma once

#include "metering/ProgrammeReadings.h"

#include <juce_core/juce_core.h>

/** The line a panel shows while a programme runs: its elapsed audio time and its integrated
    loudness, loudness range and highest true peak, "● 0:12:34  I -23.1 LUFS  LRA 5.2 LU  TP
    -1.3 dBTP", with "---" for a reading that has no value yet; empty when none runs. */
struct ProgrammeLine
{
    static juce::String textOf (const ProgrammeReadings&);
};
