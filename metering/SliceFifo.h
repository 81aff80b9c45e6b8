#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** Hands the energy of every completed 100-ms slice from the thread that measures to one
    reader (the loudness log), in order.

    A single-producer single-consumer ring of fixed capacity, allocated at construction: the
    producer never locks, waits or allocates, so it may be a device's audio thread. Each side
    owns one of two counters that only grow; the producer publishes a slice by moving its
    counter with release order after storing the value, and the reader frees the slots it has
    copied by moving its own. When the reader falls a whole ring behind, later slices are
    dropped rather than overwriting ones it has not read, and counted, so the reader learns
    that a gap exists (the log marks it) instead of receiving a silently broken sequence.

    One producer at a time (the engine's analysing call) and one reader. */
class SliceFifo
{
public:
    explicit SliceFifo (std::size_t capacity);

    SliceFifo (const SliceFifo&) = delete;
    SliceFifo& operator= (const SliceFifo&) = delete;

    /** Stores one slice's mean-square energy; drops it and counts the drop when the ring is
        full. [audio thread or decoder thread: the one producer] */
    bool push (double energy) noexcept;

    /** Appends every slice stored since the last call, oldest first, and frees their slots;
        returns how many. [the one reader] */
    std::size_t takeAll (std::vector<double>& appendTo);

    /** Slices dropped because the ring was full, since construction. [any thread] */
    std::uint64_t getDropped() const noexcept   { return dropped.load (std::memory_order_relaxed); }

    std::size_t getCapacity() const noexcept   { return capacity; }

private:
    const std::size_t capacity;
    std::unique_ptr<double[]> slots;
    std::atomic<std::uint64_t> pushed { 0 };    // written by the producer only
    std::atomic<std::uint64_t> taken { 0 };     // written by the reader only
    std::atomic<std::uint64_t> dropped { 0 };
};
