#pragma once

#include <cstdint>
#include <optional>

/** One moment's readings of a LoudnessEngine, taken together: every value belongs to the same
    place in the audio.

    A reading that has no value yet is empty: momentary loudness until 400 ms of audio were
    measured, short-term loudness and the loudness range until 3 s were, integrated loudness
    until a 400-ms block passed its gates, the true peak until any audio was measured. A
    loudness that was measured but lies below LoudnessEngine::floorLevel reads as the floor. */
struct LoudnessReadings
{
    std::optional<double> momentary, shortTerm, integrated, loudnessRange, truePeak,
                          maxMomentary, maxShortTerm;

    std::uint64_t framesAnalysed = 0;   // since the engine was made, across prepares and resets
};
