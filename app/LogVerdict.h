#pragma once

#include "metering/ProgrammeReadings.h"
#include "metering/LoudnessTarget.h"

/** What the loudness log says of a programme against its source's target, in words: "pass",
    or each thing that failed, joined by "; ": its integrated loudness outside the target's
    tolerance ("integrated -20.4 LUFS above -23 +-1 LU"), its maximum true peak over the limit
    ("true peak -0.3 dBTP over -1 dBTP"), or no integrated loudness at all. Judged on the values
    as stored, to the hundredth. */
class LogVerdict
{
public:
    static constexpr const char* pass = "pass";

    static juce::String of (const ProgrammeReadings& readings, const LoudnessTarget& target);
};
