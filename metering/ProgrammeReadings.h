#pragma once

#include <optional>

/** What a programme (a segment started and stopped by hand) measured. */
struct ProgrammeReadings
{
    bool running = false;
    double seconds = 0.0;   // audio seconds measured in it
    std::optional<double> integrated, loudnessRange, maxTruePeak, maxShortTerm, maxMomentary;
};
