/*
 * Accumulates one programme from 100-ms slice energies. SliceBlocks yields the current 400-ms and
 * 3-s block energies. The 400-ms blocks fill a histogram for integrated loudness and raise the
 * momentary maximum, and 3-s blocks raise the short-term maximum. Where a 3-s block ends a range
 * block, it also fills a second histogram for loudness range. start() clears everything;
 * addSlice() and raiseTruePeak() do nothing unless running.
 */
#include "ProgrammeMeter.h"

#include "LoudnessEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double loudnessOffset = -0.691;   // dB: BS.1770's calibration of K-weighted energy

    std::optional<double> raised (const std::optional<double>& highest, double value) noexcept
    {
        // An empty maximum takes the first value as it is.
        return highest.has_value() ? std::max (*highest, value) : value;
    }

    /** A level in dB of a linear quantity (10 log10 for energies, 20 for amplitudes), the engine's floor at least. */
    std::optional<double> levelOf (const std::optional<double>& linear, double decibelsPerDecade, double offset) noexcept
    {
        if (! linear.has_value())
            return std::nullopt;

        // Zero maps to the floor instead of -inf; energy 1.0 with the offset gives -0.691 LUFS.
        const auto level = *linear > 0.0 ? decibelsPerDecade * std::log10 (*linear) + offset : LoudnessEngine::floorLevel;
        return std::max (LoudnessEngine::floorLevel, level);
    }
}

void ProgrammeMeter::start() noexcept
{
    // Clears the slice blocks too, so no block from the previous programme carries into the new
    // one.
    slices.clear();
    gatingBlocks.clear();
    shortTermBlocks.clear();
    maxTruePeak.reset();
    maxMomentaryEnergy.reset();
    maxShortTermEnergy.reset();
    running = true;
    // Publishes the emptied readings with running set at once, instead of waiting for the first
    // reading interval.
    updateReadings();
}

void ProgrammeMeter::stop() noexcept
{
    // A second stop() leaves the final readings untouched.
    if (! running)
        return;

    running = false;
    updateReadings();
}

// [audio thread]
void ProgrammeMeter::addSlice (double sliceEnergy) noexcept
{
    if (! running)
        return;

    slices.add (sliceEnergy);
    // Moves with every slice: 37 slices read 3.7 s, while the other readings wait for the
    // interval.
    readings.seconds = (double) slices.slicesAdded() * secondsPerSlice;

    if (const auto block = slices.gatingBlock())
    {
        gatingBlocks.add (BlockHistogram::codeOf (*block));
        maxMomentaryEnergy = raised (maxMomentaryEnergy, *block);
    }

    if (const auto block = slices.shortTermBlock())
    {
        maxShortTermEnergy = raised (maxShortTermEnergy, *block);

        if (slices.endsRangeBlock())
            shortTermBlocks.add (BlockHistogram::codeOf (*block));
    }

    // Refreshes whenever the slice count is a multiple of 10, once per second of audio.
    if (slices.slicesAdded() % readingIntervalSlices == 0)
        updateReadings();
}

// [audio thread]
void ProgrammeMeter::raiseTruePeak (double linearPeak) noexcept
{
    if (running && ! std::isnan (linearPeak))
        maxTruePeak = raised (maxTruePeak, linearPeak);
}

void ProgrammeMeter::updateReadings() noexcept
{
    readings.running = running;
    readings.seconds = (double) slices.slicesAdded() * secondsPerSlice;
    readings.integrated = gatingBlocks.integratedLoudness();

    if (readings.integrated.has_value())
        readings.integrated = std::max (LoudnessEngine::floorLevel, *readings.integrated);

    // Stays empty until a 3-s block exists, then reads the range histogram.
    readings.loudnessRange = slices.shortTermBlock().has_value() ? std::optional<double> (shortTermBlocks.loudnessRange())
                                                                 : std::nullopt;
    readings.maxTruePeak = levelOf (maxTruePeak, 20.0, 0.0);
    readings.maxMomentary = levelOf (maxMomentaryEnergy, 10.0, loudnessOffset);
    readings.maxShortTerm = levelOf (maxShortTermEnergy, 10.0, loudnessOffset);
}
