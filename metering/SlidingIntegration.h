#pragma once

#include "BlockHistogram.h"
#include "IntegrationWindow.h"
#include "SliceBlocks.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

/** Integrated loudness over the last 10 minutes, last hour and last 24 hours of one source's
    audio, gated exactly as BS.1770 gates a whole measurement (absolute gate -70 LUFS, relative
    gate -10 LU) over the 400-ms blocks that lie wholly inside the window.

    A window is counted in 100-ms slices of audio measured, not in wall-clock time: audio that
    did not arrive takes no room. Each block's loudness is kept, coded to BlockHistogram's
    0.01-LU bins in two bytes, in one ring as long as the longest window; each window has a
    histogram that counts a block in when it arrives and out when it leaves its window, so a
    block costs a few counts whatever the windows' lengths. The readings are formed from the
    histograms every readingIntervalSlices (one second of audio), which keeps them cheap.

    The ring (1.7 MB) is allocated at construction, never while measuring. Nothing here is
    cleared by a reset or a new format: the windows run for as long as the engine that owns
    them. [audio thread, or while none is inside the engine] */
class SlidingIntegration
{
public:
    static constexpr std::uint64_t last10MinutesSlices = 6000;
    static constexpr std::uint64_t lastHourSlices = 36000;
    static constexpr std::uint64_t last24HoursSlices = 864000;
    static constexpr std::uint64_t readingIntervalSlices = 10;

    SlidingIntegration();

    SlidingIntegration (const SlidingIntegration&) = delete;
    SlidingIntegration& operator= (const SlidingIntegration&) = delete;

    /** Takes the next slice's K-weighted mean-square energy. [audio thread] */
    void addSlice (double sliceEnergy) noexcept;

    /** The integrated loudness over a window (not sinceReset) at the latest reading: empty
        until a block inside it passed both gates. */
    std::optional<double> getIntegrated (IntegrationWindow window) const noexcept;

    /** Forms the readings now rather than at the next reading interval (tests). */
    void updateReadings() noexcept;

    /** The window's length in slices, 0 for sinceReset. */
    static std::uint64_t slicesOf (IntegrationWindow window) noexcept;

private:
    static constexpr int windowCount = 3;
    static constexpr IntegrationWindow windows[windowCount] = { IntegrationWindow::last10Minutes,
                                                                IntegrationWindow::lastHour,
                                                                IntegrationWindow::last24Hours };

    static std::uint64_t blocksIn (std::uint64_t windowSlices) noexcept;

    SliceBlocks slices;
    const std::uint64_t ringBlocks;
    std::unique_ptr<BlockHistogram::Code[]> ring;                 // one code a block, the latest ringBlocks
    std::uint64_t blocksAdded = 0;
    std::array<BlockHistogram, windowCount> histograms;
    std::array<std::optional<double>, windowCount> integrated;
};
