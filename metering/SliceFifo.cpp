/*
 * Implements the slice ring: push() fills the slot after the producer's counter, and takeAll()
 * copies everything up to it and then moves the reader's counter.
 */
#include "SliceFifo.h"

// A capacity of zero becomes one, so the modulo never divides by zero; the slots start zeroed.
SliceFifo::SliceFifo (std::size_t slotCount)
    : capacity (slotCount > 0 ? slotCount : 1),
      slots (new double[capacity]())
{
}

bool SliceFifo::push (double energy) noexcept
{
    const auto next = pushed.load (std::memory_order_relaxed);

    // Acquire: the reader's copies of the slots it freed are finished before one is reused.
    if (next - taken.load (std::memory_order_acquire) >= capacity)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    // The slot is written before pushed moves, so the reader's acquire load never finds a slot it
    // cannot yet see.
    slots[next % capacity] = energy;
    pushed.store (next + 1, std::memory_order_release);
    return true;
}

std::size_t SliceFifo::takeAll (std::vector<double>& appendTo)
{
    const auto first = taken.load (std::memory_order_relaxed);
    const auto end = pushed.load (std::memory_order_acquire);

    for (auto i = first; i < end; ++i)
        appendTo.push_back (slots[i % capacity]);

    // With release order, the producer reuses these slots only after the copies above are
    // finished.
    taken.store (end, std::memory_order_release);
    return (std::size_t) (end - first);
}
