// When a stream with an end is due to be measured: the pacer's arithmetic, with the clock given.
#include "streams/RealTimePacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    /** One thing that happens to a pacer, in order. */
    struct Step
    {
        // Which pacer call this step makes. Each other field is read only by the kinds named in
        // its comment, and the rest stay at zero.
        enum class Kind { start, frames, rate, ask } kind;
        double nowMs = 0.0;            // start, ask
        std::uint64_t frames = 0;      // frames
        int rate = 0;                  // start, rate
        double expectedWaitMs = 0.0;   // ask
    };

    // These builders fill only the fields their kind reads, so each case reads as a list of calls
    // in order.
    Step start (double nowMs, int rate)           { return { Step::Kind::start, nowMs, 0, rate, 0.0 }; }
    Step frames (std::uint64_t count)             { return { Step::Kind::frames, 0.0, count, 0, 0.0 }; }
    Step rateOf (int rate)                        { return { Step::Kind::rate, 0.0, 0, rate, 0.0 }; }
    Step ask (double nowMs, double expectedWaitMs) { return { Step::Kind::ask, nowMs, 0, 0, expectedWaitMs }; }

    struct Case { const char* name; std::vector<Step> steps; };
}

TEST (RealTimePacer, EachBlockIsDueWhenTheAudioBeforeItWouldHaveBeenHeard)
{
    // The wait is the start time plus frames/rate in ms, minus now. In "blocks add up",
    // 22050+22050+4410 = 48510 frames at 44100 Hz are due at 1100 ms, so asking at 1000 ms waits
    // 100 ms. In the case late by more than the bound, four seconds of audio end up due at 12000
    // ms, not 4000: the schedule has moved forward by 8000 ms. In the rate-change case, 1000 ms
    // earned at 48000 Hz plus 44100 frames at 44100 Hz are due at 2000 ms.
    const Case cases[] = {
        { "not started: nothing waits",
          { ask (5000.0, 0.0), frames (48000), ask (5000.0, 0.0) } },
        { "the first block is due at the start",
          { start (1000.0, 48000), ask (1000.0, 0.0), ask (900.0, 100.0) } },
        { "a second of audio is due a second after the start",
          { start (1000.0, 48000), frames (48000), ask (1000.0, 1000.0), ask (1750.0, 250.0), ask (2000.0, 0.0) } },
        { "blocks add up",
          { start (0.0, 44100), frames (22050), frames (22050), frames (4410), ask (1000.0, 100.0) } },
        { "late by less than the bound: no wait, and the lag is kept",
          { start (0.0, 48000), frames (48000), ask (2500.0, 0.0), frames (96000), ask (3000.0, 0.0), ask (2900.0, 100.0) } },
        { "late by more than the bound: only the bound is caught up",
          { start (0.0, 48000), frames (48000), ask (11000.0, 0.0), frames (48000 * 2), ask (11000.0, 0.0),
            frames (48000), ask (11000.0, 1000.0) } },
        { "a rate change keeps the time earned",
          { start (0.0, 48000), frames (48000), rateOf (44100), ask (500.0, 500.0), frames (44100), ask (500.0, 1500.0) } },
        { "the same rate again changes nothing",
          { start (0.0, 48000), frames (24000), rateOf (48000), frames (24000), ask (0.0, 1000.0) } },
        { "a rate of nothing is ignored",
          { start (0.0, 48000), frames (48000), rateOf (0), ask (0.0, 1000.0) } },
        { "starting again forgets the run before",
          { start (0.0, 48000), frames (480000), start (20000.0, 96000), frames (96000), ask (20000.0, 1000.0) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a new pacer, so no state carries over from the case before.
        RealTimePacer pacer;
        // Counts the questions in a case, so a failure names which one was wrong.
        int asked = 0;

        for (const auto& step : c.steps)
        {
            switch (step.kind)
            {
                case Step::Kind::start:  pacer.start (step.nowMs, step.rate); break;
                case Step::Kind::frames: pacer.noteFrames (step.frames); break;
                case Step::Kind::rate:   pacer.changeRate (step.rate); break;
                case Step::Kind::ask:
                    // The waits are sums and quotients of doubles, so they are compared within a
                    // microsecond, not for exact equality.
                    EXPECT_NEAR (pacer.msUntilDue (step.nowMs), step.expectedWaitMs, 1.0e-6) << "question " << ++asked;
                    break;
            }
        }
    }
}
