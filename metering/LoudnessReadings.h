#pragma once

#include "IntegrationWindow.h"
#include "ProgrammeReadings.h"

#include <cstdint>
#include <optional>

/** One moment's readings of a LoudnessEngine, taken together: every value belongs to the same
    place in the audio.

    A reading that has no value yet is empty: momentary loudness until 400 ms of audio were
    measured, short-term loudness and the loudness range until 3 s were, integrated loudness
    until a 400-ms block passed its gates, the true peak until any audio was measured. A
    loudness that was measured but lies below LoudnessEngine::floorLevel reads as the floor.

    The sliding integrated readings and the programme outlast a reset and a new format: they
    cover the engine's audio across both (SlidingIntegration, ProgrammeMeter). A sliding reading
    is empty until a 400-ms block inside its window passed both gates, and moves once a second
    of audio. */
struct LoudnessReadings
{
    std::optional<double> momentary, shortTerm, integrated, loudnessRange, truePeak,
                          maxMomentary, maxShortTerm;

    std::uint64_t framesAnalysed = 0;   // since the engine was made, across prepares and resets

    std::optional<double> integratedLast10Minutes, integratedLastHour, integratedLast24Hours;

    /** The highest true peak (dBTP) over the last second of audio measured (RecentPeak), which
        falls again when the peaks stop; empty like truePeak. */
    std::optional<double> truePeakLastSecond;

    ProgrammeReadings programme;

    /** The integrated loudness over a window: integrated for sinceReset. */
    std::optional<double> integratedOver (IntegrationWindow window) const noexcept
    {
        switch (window)
        {
            case IntegrationWindow::last10Minutes: return integratedLast10Minutes;
            case IntegrationWindow::lastHour:      return integratedLastHour;
            case IntegrationWindow::last24Hours:   return integratedLast24Hours;
            case IntegrationWindow::sinceReset:    break;
        }

        return integrated;
    }
};
