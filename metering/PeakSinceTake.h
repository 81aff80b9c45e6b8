#pragma once

#include <atomic>
#include <optional>

/** The highest linear peak since one reader last took it, or nothing when no audio was
    measured since: unlike RunningPeak, which reads silence and no audio alike as the floor,
    the loudness log must tell a silent second from a second without audio.

    The measuring side raises it with a compare-and-swap; the reader takes it with one atomic
    exchange that leaves it empty. Neither side locks or waits. */
class PeakSinceTake
{
public:
    /** Raises the peak to a magnitude (linear, full scale 1.0; 0.0 for silence) if that is
        higher, and marks audio as measured; NaN is ignored. [audio thread or decoder thread] */
    void raiseTo (double magnitude) noexcept;

    /** The peak since the last take in dB (LoudnessEngine::floorLevel at least), empty if no
        audio since; leaves it empty. [the one reader] */
    std::optional<double> take() noexcept;

private:
    static constexpr double nothingMeasured = -1.0;   // below any magnitude

    std::atomic<double> magnitude { nothingMeasured };
    static_assert (std::atomic<double>::is_always_lock_free);
};
