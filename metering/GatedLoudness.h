#pragma once

#include <cstddef>
#include <optional>
#include <vector>

/** Integrated loudness and loudness range of any run of 100-ms slice energies, computed again
    the way libebur128 computes them (without its histogram mode), so that a span read back from
    the loudness log measures as the audio did live.

    A slice energy is the K-weighted, channel-weighted mean square of 100 ms of audio, the slices
    counted from the start of a measurement. The gating blocks are the means of 4 consecutive
    slices, one block a slice (400 ms, 75 % overlap); the loudness range's short-term blocks are
    the means of 30 consecutive slices, one every 10 slices. Both are pure functions of their
    argument; neither has a result when no block passes the gates (silence, or too little audio).
*/
class GatedLoudness
{
public:
    static constexpr std::size_t slicesPerGatingBlock = 4;
    static constexpr std::size_t slicesPerShortTermBlock = 30;
    static constexpr std::size_t slicesPerShortTermStep = 10;

    static constexpr double absoluteGateLufs = -70.0;
    static constexpr double integratedRelativeGateLu = -10.0;
    static constexpr double rangeRelativeGateLu = -20.0;
    static constexpr double rangeLowPercentile = 0.10;
    static constexpr double rangeHighPercentile = 0.95;

    /** ITU-R BS.1770's offset between a mean-square energy's level and its loudness. */
    static constexpr double loudnessOffset = -0.691;

    /** LUFS, gated at absoluteGateLufs and then integratedRelativeGateLu. */
    static std::optional<double> integrated (const std::vector<double>& sliceEnergies);

    /** LU between the 10th and 95th percentile of the gated short-term loudness. */
    static std::optional<double> loudnessRange (const std::vector<double>& sliceEnergies);

    static double loudnessOf (double energy) noexcept;
    static double energyOf (double loudness) noexcept;

private:
    /** Means of `length` slices starting every `step` slices, those at or over the absolute gate. */
    static std::vector<double> gatedBlocks (const std::vector<double>& sliceEnergies, std::size_t length, std::size_t step);
};
