#pragma once

#include <atomic>

/** The highest sample magnitude of one channel since it was last taken.

    The audio side raises it block by block; a reader takes it with one atomic exchange that also
    clears it, so a click between two reads is shown by the next read however many blocks
    followed it. Neither side locks or waits: raising is a compare-and-swap that is tried again
    only when the reader took the value in between.

    There is one reader, the panel's timer: a second one would take maxima away from the first.
*/
class RunningPeak
{
public:
    /** Raises the maximum to a magnitude (linear, full scale 1.0) if that is higher; NaN is
        ignored. [audio thread or decoder thread] */
    void raiseTo (float magnitude) noexcept;

    /** The maximum since the last take in dBFS (LoudnessEngine::floorLevel if nothing), and
        clears it. [the one reader: the panel's timer] */
    double take() noexcept;

    /** The maximum since the last take in dBFS, left in place (tests, diagnostics). [any thread] */
    double load() const noexcept;

    /** Forgets the maximum. [while no audio call is inside the engine] */
    void clear() noexcept;

private:
    std::atomic<float> magnitude { 0.0f };
    static_assert (std::atomic<float>::is_always_lock_free);
};
