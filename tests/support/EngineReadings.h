#pragma once

#include "metering/LoudnessEngine.h"

#include <optional>

/** A reading as a level: the floor while it is empty, as a panel shows it. */
inline double levelOf (std::optional<double> reading)
{
    return reading.value_or (LoudnessEngine::floorLevel);
}

/** Makes the engine show one reading, keeping what it shows of the others: for tests of what
    displays the readings, which need exact values no audio would give so simply. */
inline void showReading (LoudnessEngine& engine, std::optional<double> LoudnessReadings::* reading,
                         std::optional<double> value)
{
    auto shown = engine.getReadings();
    shown.*reading = value;
    engine.setReadingsForTesting (shown);
}
