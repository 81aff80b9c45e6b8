/*
 * Carries one LoudnessReadings across threads by storing each of its values in an atomic slot of
 * its own. The two member-pointer tables give the order of the slots, so publish() and read() walk
 * the same slots in the same order. A sequence counter guards each publish: publish() makes it
 * odd, writes every slot, then makes it even. read() copies every slot between two loads of the
 * counter and starts again until both loads show the same even value. An empty optional travels as
 * NaN and comes back empty through readingOf().
 */
#include "ReadingsExchange.h"

#include <cmath>
#include <limits>
#include <thread>

namespace
{
    using Reading = std::optional<double> LoudnessReadings::*;

    // The order in which the readings are kept in ReadingsExchange::values.
    constexpr Reading readingsInOrder[] = { &LoudnessReadings::momentary, &LoudnessReadings::shortTerm,
                                            &LoudnessReadings::integrated, &LoudnessReadings::loudnessRange,
                                            &LoudnessReadings::truePeak, &LoudnessReadings::maxMomentary,
                                            &LoudnessReadings::maxShortTerm, &LoudnessReadings::integratedLast10Minutes,
                                            &LoudnessReadings::integratedLastHour, &LoudnessReadings::integratedLast24Hours,
                                            &LoudnessReadings::truePeakLastSecond };

    using ProgrammeReading = std::optional<double> ProgrammeReadings::*;

    constexpr ProgrammeReading programmeReadingsInOrder[] = { &ProgrammeReadings::integrated, &ProgrammeReadings::loudnessRange,
                                                              &ProgrammeReadings::maxTruePeak, &ProgrammeReadings::maxShortTerm,
                                                              &ProgrammeReadings::maxMomentary };

    // An empty reading is stored as NaN because NaN compares unequal even to itself, so it is
    // found with std::isnan rather than by comparison.
    constexpr double emptyValue = std::numeric_limits<double>::quiet_NaN();

    // A reader that found a publish under way this many times in a row lets the writer run.
    constexpr int spinsBeforeYield = 64;

    std::optional<double> readingOf (const std::atomic<double>& stored) noexcept
    {
        const auto v = stored.load (std::memory_order_relaxed);
        // Any stored NaN reads back as empty, so a NaN can never arrive as an actual value.
        return std::isnan (v) ? std::nullopt : std::optional<double> (v);
    }
}

ReadingsExchange::ReadingsExchange() noexcept
{
    // These checks fail the build when a table and its array of slots differ in length, so no
    // index can run past either one.
    static_assert (std::size (readingsInOrder) == readingCount, "one stored value a reading");
    static_assert (std::size (programmeReadingsInOrder) == programmeReadingCount, "one stored value a reading");

    // Every slot starts as NaN, so a read() before the first publish() gets every reading empty.
    for (auto& v : values)
        v.store (emptyValue, std::memory_order_relaxed);

    for (auto& v : programmeValues)
        v.store (emptyValue, std::memory_order_relaxed);
}

void ReadingsExchange::publish (const LoudnessReadings& readings) noexcept
{
    // A relaxed load is enough because only the one writer ever changes the sequence. For example,
    // when before is 4, the sequence goes to 5 and then to 6.
    const auto before = sequence.load (std::memory_order_relaxed);
    sequence.store (before + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);   // the odd sequence is seen before any new value

    for (std::size_t i = 0; i < readingCount; ++i)
        values[i].store ((readings.*readingsInOrder[i]).value_or (emptyValue), std::memory_order_relaxed);

    for (std::size_t i = 0; i < programmeReadingCount; ++i)
        programmeValues[i].store ((readings.programme.*programmeReadingsInOrder[i]).value_or (emptyValue), std::memory_order_relaxed);

    programmeSeconds.store (readings.programme.seconds, std::memory_order_relaxed);
    programmeRunning.store (readings.programme.running, std::memory_order_relaxed);
    framesAnalysed.store (readings.framesAnalysed, std::memory_order_relaxed);
    // This release pairs with the reader's acquire load: a reader that sees 6 also sees every
    // value stored before it.
    sequence.store (before + 2, std::memory_order_release);
}

LoudnessReadings ReadingsExchange::read() const noexcept
{
    LoudnessReadings copy;

    for (int attempt = 1;; ++attempt)
    {
        // An odd value means a publish is under way, so this attempt copies nothing.
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) == 0)
        {
            for (std::size_t i = 0; i < readingCount; ++i)
                copy.*readingsInOrder[i] = readingOf (values[i]);

            for (std::size_t i = 0; i < programmeReadingCount; ++i)
                copy.programme.*programmeReadingsInOrder[i] = readingOf (programmeValues[i]);

            copy.programme.seconds = programmeSeconds.load (std::memory_order_relaxed);
            copy.programme.running = programmeRunning.load (std::memory_order_relaxed);

            copy.framesAnalysed = framesAnalysed.load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);   // the values are read before the sequence again

            // Each publish raises the sequence by 2 and passes an odd value first. Any publish
            // that began during the copy therefore changes it, for example from 6 to 7 or 8, and
            // the loop copies again.
            if (sequence.load (std::memory_order_relaxed) == before)
                return copy;
        }

        // Only every 64th failed attempt yields, for example attempts 64 and 128, so a short wait
        // costs no scheduler call.
        if (attempt % spinsBeforeYield == 0)
            std::this_thread::yield();
    }
}
