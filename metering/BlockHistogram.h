#pragma once

#include <cstdint>
#include <memory>
#include <optional>

/** Counts gating blocks by their loudness, in bins of binWidth LU from the absolute gate up,
    so that the gated loudness of any number of blocks, and their loudness range, can be formed
    without keeping the blocks themselves.

    A block is stored as a Code: belowGate when its loudness lies under the absolute gate of
    -70 LUFS (BS.1770 and EBU Tech 3342 leave such blocks out), otherwise its bin + 1. Blocks
    louder than highestLoudness land in the top bin: no real signal is that loud. Each bin
    stands for the energy of its centre, so a reading differs from one over the exact block
    energies by less than half a bin (0.005 LU). Adding and removing a block costs one count;
    a reading walks the bins once or twice, so it is taken sparingly. The counts (36 kB) are
    allocated at construction, so that an engine stays small wherever it is made. */
class BlockHistogram
{
public:
    using Code = std::uint16_t;

    static constexpr double absoluteGate = -70.0;     // LUFS
    static constexpr double highestLoudness = 20.0;   // LUFS: the top of the top bin, above any real signal
    static constexpr double binWidth = 0.01;          // LU
    static constexpr int binCount = 9000;             // (highestLoudness - absoluteGate) / binWidth
    static constexpr Code belowGate = 0;

    static constexpr double integratedRelativeGate = -10.0;   // LU: BS.1770
    static constexpr double rangeRelativeGate = -20.0;        // LU: EBU Tech 3342
    static constexpr double rangeLowPercentile = 0.10;
    static constexpr double rangeHighPercentile = 0.95;

    BlockHistogram();

    BlockHistogram (const BlockHistogram&) = delete;
    BlockHistogram& operator= (const BlockHistogram&) = delete;

    /** The code of a block of this K-weighted mean-square energy. */
    static Code codeOf (double energy) noexcept;

    /** Counts a block in, or out again (a block that was counted in). Codes of belowGate are ignored. */
    void add (Code code) noexcept;
    void remove (Code code) noexcept;
    void clear() noexcept;

    /** Blocks counted above the absolute gate. */
    std::uint64_t size() const noexcept   { return blocks; }

    /** BS.1770 integrated loudness of the blocks counted: empty until one passed both gates. */
    std::optional<double> integratedLoudness() const noexcept;

    /** EBU Tech 3342 loudness range of the blocks counted (3-s blocks), 0.0 when none passed
        the gates, as libebur128 answers. */
    double loudnessRange() const noexcept;

private:
    int relativeGateBin (double relativeGate) const noexcept;
    double energyAtRank (int firstBin, std::uint64_t rank) const noexcept;

    std::unique_ptr<std::uint32_t[]> counts;   // binCount
    std::uint64_t blocks = 0;
};
