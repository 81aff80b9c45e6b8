#pragma once

#include "LoudnessReadings.h"

#include <array>
#include <atomic>
#include <cstdint>

/** Hands one LoudnessReadings at a time from the thread that measures to any number of readers,
    whole: a reader gets every value of the same publish, never some of one moment and some of
    the next.

    A sequence lock. The writer makes the sequence odd, stores the values and makes it even
    again; a reader copies the values between two reads of the sequence and copies again when
    the sequence was odd or moved meanwhile. Every value is a relaxed atomic of its own, so no
    copy is ever a data race, and an empty reading is stored as a NaN (no reading is ever one).
    The writer never waits, locks or allocates; a reader retries at most while one publish
    (a few stores) is under way, and never blocks the writer.

    One writer at a time: publish() calls must not overlap. The engine calls it only from its
    analysing call, or while no analysing call is inside it. [any thread, as said] */
class ReadingsExchange
{
public:
    /** Starts with every reading empty and no frames analysed. */
    ReadingsExchange() noexcept;

    /** Makes these readings the ones every later read() returns. [the one writer] */
    void publish (const LoudnessReadings& readings) noexcept;

    /** The readings of the latest publish, all of the same one. [any thread] */
    LoudnessReadings read() const noexcept;

private:
    static constexpr std::size_t readingCount = 11;
    static constexpr std::size_t programmeReadingCount = 5;

    std::atomic<std::uint64_t> sequence { 0 };             // odd while a publish is under way
    std::array<std::atomic<double>, readingCount> values;  // NaN: the reading is empty
    std::array<std::atomic<double>, programmeReadingCount> programmeValues;   // NaN: empty
    std::atomic<double> programmeSeconds { 0.0 };
    std::atomic<bool> programmeRunning { false };
    std::atomic<std::uint64_t> framesAnalysed { 0 };
};
