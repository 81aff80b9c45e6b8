#pragma once

#include <optional>

/** The readings of a programme: a stretch of one source's audio that the user started and
    stopped, measured apart from the running measurement (ProgrammeMeter).

    integrated is empty until a 400-ms block passed its gates, loudnessRange and maxShortTerm
    until 3 s were measured, maxMomentary until 400 ms were, maxTruePeak until any audio was.
    Loudness in LUFS, the range in LU, the true peak in dBTP. */
struct ProgrammeReadings
{
    bool running = false;
    double seconds = 0.0;   // audio measured in it
    std::optional<double> integrated, loudnessRange, maxTruePeak, maxShortTerm, maxMomentary;
};
