#pragma once

#include "metering/LoudnessReadings.h"
#include "sources/SourceDescription.h"
#include "sources/SourceStatus.h"

#include <juce_core/juce_core.h>

#include <string>

/** One line of a headless run's output: a source's readings at one moment as one JSON object
    on one line (JSON Lines), for scripts and log collectors to read.

        {"time":"2026-05-04T12:00:01.250Z","index":1,"source":"http://127.0.0.1:8000/live.m3u8",
         "momentary":-23.0,"short_term":-23.0,"integrated":-23.0,"loudness_range":0.1,
         "true_peak":-23.0,"max_momentary":-22.9,"max_short_term":-23.0,
         "health":"Playing","health_level":"good","frames_analysed":960000}

    (shown here on three lines). "time" is UTC with milliseconds; "index" counts from 1, as the
    panels' "#N" do; "source" is the source as the command line names it (a URL, or
    "device:NAME"). Loudness is in LUFS, the loudness range in LU, the true peak in dBTP, each
    rounded to 0.1 and null while the reading has no value yet (never a floor standing in for
    "nothing yet"). "health" is the panel's health text ("" when it says nothing),
    "health_level" one of "good", "warning", "bad" and "inactive".

    Text that is not valid UTF-8 comes out with U+FFFD in its place; control characters and
    quotes are escaped, so a line never breaks inside.
*/
class ReadingsLine
{
public:
    /** Decimal places the readings keep. */
    static constexpr double readingsPerUnit = 10.0;

    /** The line, without its line break; `utcMs`: milliseconds since 1970-01-01 UTC. */
    static std::string make (int index, const SourceDescription& source, const LoudnessReadings& readings,
                             const SourceStatus& status, juce::int64 utcMs);

    /** "YYYY-MM-DDThh:mm:ss.mmmZ" for milliseconds since 1970-01-01 UTC (at or after it). */
    static std::string utcTime (juce::int64 utcMs);

    /** The word "health_level" holds for a level. */
    static const char* levelWord (StreamHealth::Level level) noexcept;
};
