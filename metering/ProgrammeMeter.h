#pragma once

#include "BlockHistogram.h"
#include "ProgrammeReadings.h"
#include "SliceBlocks.h"

#include <cstdint>
#include <optional>

/** Measures a programme: the audio of one source between the user's start and stop, apart from
    the engine's running measurement, which a reset starts again while a programme runs on.

    It is fed the same 100-ms slice energies as everything else and forms libebur128's blocks
    from them (SliceBlocks), counted in BlockHistogram's 0.01-LU bins: 400-ms blocks for the
    integrated loudness (BS.1770), 3-s blocks every second for the loudness range (EBU Tech
    3342), so a programme of any length takes the same 72 kB. Its maximum momentary and
    short-term loudness are those of the blocks at the end of each slice; its true peak is the
    highest the engine saw while it ran. Its length moves with every slice; the other readings
    are formed every readingIntervalSlices (one second of audio) while it runs, and once more
    when it stops.

    [audio thread, or while the engine keeps the analysing side away from it] */
class ProgrammeMeter
{
public:
    static constexpr std::uint64_t readingIntervalSlices = 10;
    static constexpr double secondsPerSlice = 0.1;

    /** Forgets the previous programme and starts measuring a new one. */
    void start() noexcept;

    /** Stops measuring; the readings stay as they were at the end, until the next start(). */
    void stop() noexcept;

    bool isRunning() const noexcept   { return running; }

    /** Takes the next slice's K-weighted mean-square energy; ignored unless running. */
    void addSlice (double sliceEnergy) noexcept;

    /** Raises the programme's true peak (linear); ignored unless running. */
    void raiseTruePeak (double linearPeak) noexcept;

    /** The readings as of the latest slice (seconds) and reading interval (the rest), or the
        end of a stopped programme. */
    const ProgrammeReadings& getReadings() const noexcept   { return readings; }

private:
    void updateReadings() noexcept;

    SliceBlocks slices;
    BlockHistogram gatingBlocks, shortTermBlocks;
    std::optional<double> maxTruePeak, maxMomentaryEnergy, maxShortTermEnergy;   // linear, energies
    ProgrammeReadings readings;
    bool running = false;
};
