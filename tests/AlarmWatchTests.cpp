// The alarms of one source as tables of moments, against EBU R 128 (-23 LUFS ±1 LU, short-term
// band ±5 LU, true peak up to -1 dBTP): each raised after its trigger delay and not before,
// held by its hysteresis, ended after its release delay; never raised while switched off.
#include "sources/AlarmWatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    constexpr double framesPerMs = rate / 1000.0;

    // What the down alarm's moments show, as a step's value.
    constexpr double audio = 1.0;
    constexpr double noAudio = 0.0;
    constexpr double notMeantToPlay = -1.0;

    const LoudnessTarget& ebu = LoudnessTarget::of (LoudnessTarget::Preset::ebuR128);

    /** One moment: the value the alarm judges (empty: no reading), and what is raised then. */
    struct Step
    {
        double atMs;
        std::optional<double> value;
        bool raised;
        const char* text = nullptr;   // what textOf says then, if checked
    };

    /** A source that delivers audio all along from 0 ms (so 120 s of it at 120000 ms), with no
        readings but the one the alarm judges. */
    AlarmWatch::Moment deliveringAt (double atMs)
    {
        AlarmWatch::Moment moment;
        moment.meantToPlay = true;
        moment.delivering = true;
        moment.framesAnalysed = (std::uint64_t) (atMs * framesPerMs);
        moment.sampleRate = rate;
        return moment;
    }

    /** A delivering source whose one reading is the value. */
    template <std::optional<double> AlarmWatch::Moment::* reading>
    AlarmWatch::Moment showing (double atMs, std::optional<double> value)
    {
        auto moment = deliveringAt (atMs);
        moment.*reading = value;
        return moment;
    }

    constexpr auto silenceMoment = showing<&AlarmWatch::Moment::momentary>;
    constexpr auto truePeakMoment = showing<&AlarmWatch::Moment::truePeakLastSecond>;
    constexpr auto shortTermMoment = showing<&AlarmWatch::Moment::shortTerm>;
    constexpr auto integratedMoment = showing<&AlarmWatch::Moment::integratedLast10Minutes>;

    AlarmWatch::Moment downMoment (double atMs, std::optional<double> value)
    {
        auto moment = deliveringAt (atMs);
        moment.meantToPlay = value != notMeantToPlay;
        moment.delivering = value == audio;
        moment.stale = ! moment.delivering;
        moment.framesAnalysed = 0;
        return moment;
    }

    struct Case
    {
        const char* what;
        AlarmKind kind;
        AlarmWatch::Moment (*moment) (double atMs, std::optional<double> value);
        std::vector<Step> steps;
    };

    const std::vector<Case> cases {
        // Silence: momentary below -60 LUFS for 10 s; ends at once 2 LU above.
        { "silence after 10 s", AlarmKind::silence, silenceMoment,
          { { 0, -30.0, false }, { 1000, -65.0, false }, { 10999, -65.0, false },
            { 11000, -65.0, true, "Silence 10 s" }, { 13500, -70.0, true, "Silence 12 s" } } },
        { "silence held by the hysteresis, ended above it", AlarmKind::silence, silenceMoment,
          { { 0, -65.0, false }, { 10000, -65.0, true }, { 11000, -59.0, true }, { 12000, -58.5, true },
            { 13000, -57.9, false, "" } } },
        { "silence broken before its delay starts again", AlarmKind::silence, silenceMoment,
          { { 0, -65.0, false }, { 5000, -59.0, false }, { 6000, -65.0, false }, { 15999, -65.0, false },
            { 16000, -65.0, true } } },
        { "silence without a reading ends", AlarmKind::silence, silenceMoment,
          { { 0, -65.0, false }, { 10000, -65.0, true }, { 10100, std::nullopt, false } } },

        // Down: no audio for 30 s while meant to play; ends after 5 s of audio.
        { "down after 30 s", AlarmKind::down, downMoment,
          { { 0, audio, false }, { 1000, noAudio, false }, { 30999, noAudio, false },
            { 31000, noAudio, true, "Down 30 s" }, { 32000, audio, true, "Down 31 s" }, { 36999, audio, true },
            { 37000, audio, false } } },
        { "down: a break in the audio holds it", AlarmKind::down, downMoment,
          { { 0, noAudio, false }, { 30000, noAudio, true }, { 33000, audio, true }, { 34000, noAudio, true },
            { 35000, audio, true }, { 39999, audio, true }, { 40000, audio, false } } },
        { "never down while not meant to play", AlarmKind::down, downMoment,
          { { 0, notMeantToPlay, false }, { 60000, notMeantToPlay, false }, { 60100, noAudio, false },
            { 90099, noAudio, false }, { 90100, noAudio, true }, { 90200, notMeantToPlay, false } } },

        // True peak: over -1 dBTP at once; held within 0.5 dB under it; ends after 10 s clear.
        { "true peak at once, then released", AlarmKind::truePeak, truePeakMoment,
          { { 0, -3.0, false }, { 1000, -1.0, false }, { 1100, -0.9, true, "True peak over the limit" },
            { 2000, -1.2, true }, { 3000, -2.0, true }, { 12999, -2.0, true }, { 13000, -2.0, false } } },
        { "true peak: the margin starts the release again", AlarmKind::truePeak, truePeakMoment,
          { { 0, 0.0, true }, { 1000, -3.0, true }, { 9000, -1.4, true }, { 10000, -3.0, true },
            { 19999, -3.0, true }, { 20000, -3.0, false } } },

        // Loudness, short-term: outside -28 ... -18 LUFS for 60 s; held within 1 LU inside;
        // ends after 10 s clear. Silence (shown as "-inf") is not judged.
        { "short-term too loud for 60 s", AlarmKind::loudness, shortTermMoment,
          { { 0, -23.0, false }, { 1000, -16.0, false }, { 60999, -16.0, false },
            { 61000, -16.0, true, "Loudness out of tolerance" }, { 62000, -18.5, true }, { 63000, -20.0, true },
            { 72999, -20.0, true }, { 73000, -20.0, false } } },
        { "short-term too quiet for 60 s", AlarmKind::loudness, shortTermMoment,
          { { 0, -30.0, false }, { 59999, -30.0, false }, { 60000, -30.0, true }, { 61000, -27.5, true },
            { 62000, -26.5, true }, { 71999, -26.5, true }, { 72000, -26.5, false } } },
        { "short-term silence is not judged", AlarmKind::loudness, shortTermMoment,
          { { 0, -70.0, false }, { 70000, -70.0, false } } },

        // Loudness, the last 10 minutes: outside -24 ... -22 LUFS once 2 minutes of audio were
        // measured, at once; held within 0.5 LU inside; ends after 10 s clear.
        { "10-minute loudness judged after 2 minutes of audio", AlarmKind::loudness, integratedMoment,
          { { 0, -26.0, false }, { 119999, -26.0, false }, { 120000, -26.0, true }, { 121000, -23.8, true },
            { 122000, -23.0, true }, { 131999, -23.0, true }, { 132000, -23.0, false } } },
        { "10-minute loudness within the tolerance", AlarmKind::loudness, integratedMoment,
          { { 0, -23.9, false }, { 200000, -22.1, false }, { 300000, std::nullopt, false } } },
    };

    AlarmSet only (AlarmKind kind)
    {
        AlarmSet set;
        set.set (kind);
        return set;
    }
}

TEST (AlarmWatch, EachAlarmIsRaisedAndEndedByItsRule)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AlarmWatch watch;

        for (const auto& step : c.steps)
        {
            watch.observe (step.atMs, c.moment (step.atMs, step.value), ebu, {});
            EXPECT_EQ (watch.getActive(), step.raised ? only (c.kind) : AlarmSet()) << step.atMs;

            if (step.text != nullptr)
                EXPECT_EQ (watch.textOf (c.kind), juce::String (step.text)) << step.atMs;
        }
    }
}

TEST (AlarmWatch, AnAlarmSwitchedOffIsNeverRaised)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AlarmWatch watch;

        for (const auto& step : c.steps)
        {
            watch.observe (step.atMs, c.moment (step.atMs, step.value), ebu, only (c.kind));
            EXPECT_TRUE (watch.getActive().isEmpty()) << step.atMs;
            EXPECT_TRUE (watch.textOf (c.kind).isEmpty()) << step.atMs;
        }
    }
}

TEST (AlarmWatch, AnAlarmSwitchedOffEndsAtOnceAndCountsAfreshWhenOnAgain)
{
    AlarmWatch watch;
    const auto quiet = [] (double atMs) { return silenceMoment (atMs, -65.0); };

    watch.observe (0, quiet (0), ebu, {});
    watch.observe (10000, quiet (10000), ebu, {});
    ASSERT_EQ (watch.getActive(), only (AlarmKind::silence));

    watch.end (only (AlarmKind::silence));
    EXPECT_TRUE (watch.getActive().isEmpty()) << "ended at once";

    watch.observe (11000, quiet (11000), ebu, only (AlarmKind::silence));
    watch.observe (12000, quiet (12000), ebu, {});
    watch.observe (21999, quiet (21999), ebu, {});
    EXPECT_TRUE (watch.getActive().isEmpty()) << "the delay counts from when it was on again";
    watch.observe (22000, quiet (22000), ebu, {});
    EXPECT_EQ (watch.getActive(), only (AlarmKind::silence));
}

TEST (AlarmWatch, TheTargetsNumbersAreTheOnesJudged)
{
    // A true peak of -1.5 dBTP is over ATSC A/85's limit (-2), not over EBU R 128's (-1); a
    // 10-minute loudness of -25.5 LUFS is out of EBU R 128's tolerance, within ATSC's (-24 ±2).
    struct Case { LoudnessTarget::Preset preset; double truePeak, integrated; AlarmSet raised; };
    AlarmSet both;
    both.set (AlarmKind::truePeak);
    both.set (AlarmKind::loudness);
    const Case targets[] = {
        { LoudnessTarget::Preset::ebuR128, -1.5, -25.5, only (AlarmKind::loudness) },
        { LoudnessTarget::Preset::atscA85, -1.5, -25.5, only (AlarmKind::truePeak) },
        { LoudnessTarget::Preset::streaming, -0.5, -25.5, both },
    };

    for (const auto& t : targets)
    {
        AlarmWatch watch;
        auto moment = deliveringAt (AlarmWatch::integratedJudgedAfterMs);
        moment.truePeakLastSecond = t.truePeak;
        moment.integratedLast10Minutes = t.integrated;
        watch.observe (AlarmWatch::integratedJudgedAfterMs, moment, LoudnessTarget::of (t.preset), {});
        EXPECT_EQ (watch.getActive(), t.raised) << LoudnessTarget::of (t.preset).name;
    }
}
