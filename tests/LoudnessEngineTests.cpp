/*
 * Drives LoudnessEngine through prepare, analyseBlock, reset and getReadings with generated sines
 * and silence, and checks both its lifecycle and its readings. Each test makes its own engine,
 * prepares it with a rate and a channel count or layout, feeds interleaved float frames, then
 * compares getReadings, the two sample peak holders and the counters with expected levels.
 * allReadings flattens every reading into one vector, so a whole state can be compared at once
 * with initialReadings, which is what an engine shows with no measurement. A reset empties the
 * readings but keeps the format, the layout, the frame count and the count of replaced samples.
 */
#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "streams/FfmpegChannelLayout.h"
#include "support/ChannelLayouts.h"
#include "support/EngineReadings.h"
#include "support/Signals.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // Every generated signal uses this rate, and engines are prepared with it unless a case names
    // another rate.
    constexpr int rate = 48000;
    // The level an empty reading or an untouched sample peak shows; it is not a clamp, since a
    // peak of 1.0e-6 reads -120 further down.
    constexpr double floorLevel = -70.0;

    // Interleaved buffer of count frames, that is count * channels samples, all set to value, so
    // silence by default.
    std::vector<float> frames (std::size_t count, unsigned int channels, float value = 0.0f)
    {
        return std::vector<float> (count * channels, value);
    }

    // Feeds passes blocks of 512 silent frames; 100 passes at 48 kHz is 51200 frames, a little
    // over a second.
    void analyseSilence (LoudnessEngine& e, int passes, unsigned int channels)
    {
        const auto block = frames (512, channels);

        for (int i = 0; i < passes; ++i)
            e.analyseBlock (block.data(), 512);
    }

    /** Every reading as a panel shows it: an empty one as the floor, the loudness range as 0.0. */
    std::vector<double> allReadings (const LoudnessEngine& e)
    {
        const auto r = e.getReadings();
        // The order is fixed: momentary, short-term, integrated, range, true peak, the two maxima,
        // then the left and right sample peaks. initialReadings and the index printed in
        // BadSamplesAreMeasuredAsSilence follow it. Peaks are read with load, so building this
        // vector does not clear them.
        return { levelOf (r.momentary), levelOf (r.shortTerm), levelOf (r.integrated), r.loudnessRange.value_or (0.0),
                 levelOf (r.truePeak), levelOf (r.maxMomentary), levelOf (r.maxShortTerm),
                 e.samplePeakLeft.load(), e.samplePeakRight.load() };
    }

    bool allEmpty (const LoudnessReadings& r)
    {
        // True only when no reading has a value; framesAnalysed is not part of the check.
        return ! (r.momentary || r.shortTerm || r.integrated || r.loudnessRange || r.truePeak || r.maxMomentary
                  || r.maxShortTerm);
    }

    // Nine entries in allReadings order: the floor everywhere except the range, which an empty
    // reading shows as 0.0.
    const std::vector<double> initialReadings { floorLevel, floorLevel, floorLevel, 0.0, floorLevel,
                                                floorLevel, floorLevel, floorLevel, floorLevel };
}

TEST (LoudnessEngineLifecycle, NeverPreparedEngineIgnoresEverything)
{
    LoudnessEngine e;
    // A 0.1 s stereo sine at -6 dBFS, which is 4800 frames at 48 kHz, passed as block.size() / 2
    // frames.
    const auto block = testsignals::makeSine (0.1, -6.0, 2, rate);

    // Both calls come before any prepare, so neither may count frames nor leave a reading.
    e.analyseBlock (block.data(), block.size() / 2);
    e.reset();

    EXPECT_FALSE (e.isReady());
    EXPECT_EQ (e.getFramesAnalysed(), 0u);
    EXPECT_TRUE (allEmpty (e.getReadings()));
    EXPECT_EQ (allReadings (e), initialReadings);
}

TEST (LoudnessEngineLifecycle, PrepareAcceptsOnlyFormatsTheLibraryTakes)
{
    struct Case { int rate; unsigned int channels; bool expected; };
    // Rejected: zero, negative and 10 Hz rates, zero channels and 65 channels. Accepted: common
    // rates with 1 to 64 channels.
    const Case cases[] = { { 0, 2, false }, { 48000, 0, false }, { -48000, 2, false }, { 10, 2, false },
                           { 48000, 65, false }, { 48000, 2, true }, { 44100, 1, true }, { 96000, 8, true },
                           { 48000, 64, true } };

    for (const auto& c : cases)
    {
        LoudnessEngine e;
        EXPECT_EQ (e.prepare (c.rate, c.channels), c.expected) << c.rate << " Hz, " << c.channels << " ch";
        EXPECT_EQ (e.isReady(), c.expected);
    }

    // After a failed prepare, isReady turns false even though a prepare before it succeeded;
    // getSampleRate still keeps the earlier rate, as the sample rate test below shows.
    LoudnessEngine e;
    EXPECT_FALSE (e.prepare (0, 2));
    EXPECT_TRUE (e.prepare (48000, 2));
    EXPECT_FALSE (e.prepare (48000, 0));
    EXPECT_FALSE (e.isReady()) << "a failed prepare leaves the engine not ready";
}

TEST (LoudnessEngineLifecycle, PrepareAndResetStartAFreshMeasurement)
{
    LoudnessEngine e;
    ASSERT_TRUE (e.prepare (rate, 2));
    // Three seconds at -10 dBFS is long enough for an integrated reading above -11, so the
    // readings are not empty before the reset.
    const auto loud = testsignals::makeSine (3.0, -10.0, 2, rate);
    e.analyseBlock (loud.data(), loud.size() / 2);
    ASSERT_GT (levelOf (e.getReadings().integrated), -11.0);

    e.reset();
    EXPECT_TRUE (e.isReady());
    EXPECT_TRUE (allEmpty (e.getReadings())) << "reset empties the readings";
    EXPECT_EQ (e.getReadings().framesAnalysed, loud.size() / 2) << "the count goes on";
    EXPECT_EQ (allReadings (e), initialReadings);

    e.analyseBlock (loud.data(), loud.size() / 2);
    // A prepare in a new format while a measurement is running must empty it, just as reset does.
    EXPECT_TRUE (e.prepare (44100, 1));
    EXPECT_TRUE (allEmpty (e.getReadings())) << "prepare empties the readings";
    EXPECT_EQ (allReadings (e), initialReadings);
}

TEST (LoudnessEngineLifecycle, NothingOfTheOldMeasurementReachesTheNewOne)
{
    // Loud audio that stops in the middle of a 100-ms block, then a restart and a second of
    // silence: every reading stays at its empty value, so neither the sliding windows nor the
    // filters' memory kept anything of the loud audio.
    enum class Restart { reset, prepare };
    const auto loud = testsignals::makeSine (3.7, -6.0, 2, rate);

    for (auto restart : { Restart::reset, Restart::prepare })
    {
        LoudnessEngine e;
        ASSERT_TRUE (e.prepare (rate, 2));
        // 3.7 s is 177600 frames, exactly 37 blocks of 4800. Cutting 17 frames leaves a partial
        // 100 ms block inside the engine when the restart comes.
        e.analyseBlock (loud.data(), loud.size() / 2 - 17);
        ASSERT_GT (levelOf (e.getReadings().maxMomentary), -7.0);

        if (restart == Restart::reset)
            e.reset();
        else
            ASSERT_TRUE (e.prepare (rate, 2));

        // 51200 frames of silence. Anything the loud audio left in a window or a filter would lift
        // some reading above the floor.
        analyseSilence (e, 100, 2);
        EXPECT_EQ (allReadings (e), initialReadings) << (restart == Restart::reset ? "reset" : "prepare");
    }
}

TEST (LoudnessEngineLifecycle, SampleRateIsTheLastSuccessfullyPreparedOne)
{
    enum class Action { none, prepare, reset };
    struct Step { const char* name; Action action; int rate; unsigned int channels; int expected; };
    // The steps run in order on one engine, and expected is getSampleRate after each step. 0 means
    // no format has been prepared yet. A failed prepare leaves the last good rate in place.
    const Step steps[] = {
        { "never prepared",           Action::none,    0,     0, 0 },
        { "reset before any prepare", Action::reset,   0,     0, 0 },
        { "stereo 48000",             Action::prepare, 48000, 2, 48000 },
        { "mono 44100",               Action::prepare, 44100, 1, 44100 },
        { "reset keeps the format",   Action::reset,   0,     0, 44100 },
        { "no channels",              Action::prepare, 96000, 0, 44100 },
        { "no rate",                  Action::prepare, 0,     2, 44100 },
        { "a rate the library turns down", Action::prepare, 10, 2, 44100 },
        { "eight channels 96000",     Action::prepare, 96000, 8, 96000 },
    };

    LoudnessEngine e;

    for (const auto& step : steps)
    {
        if (step.action == Action::prepare)
            e.prepare (step.rate, step.channels);
        else if (step.action == Action::reset)
            e.reset();

        EXPECT_EQ (e.getSampleRate(), step.expected) << step.name;
    }
}

TEST (LoudnessEngineReadings, SamplePeaksOfTheFirstTwoChannels)
{
    struct Case { unsigned int channels; std::vector<float> frame; double left, right; };
    // Left is channel 0 and right is channel 1. A mono signal reports its one channel on both
    // sides, and a third channel never shows. Expected values are 20*log10 of the absolute peak,
    // so -0.5 reads about -6.02 dB and 1.0e-6 reads -120. A peak of exactly zero reads floorLevel.
    const Case cases[] = {
        { 1, { 0.5f }, 20.0 * std::log10 (0.5), 20.0 * std::log10 (0.5) },
        { 2, { 0.0f, 1.0f }, floorLevel, 0.0 },
        { 2, { -0.5f, 0.25f }, 20.0 * std::log10 (0.5), 20.0 * std::log10 (0.25) },
        { 3, { 0.0f, 0.0f, 1.0f }, floorLevel, floorLevel },
        { 2, { 1.0e-6f, 0.0f }, -120.0, floorLevel },
    };

    for (const auto& c : cases)
    {
        LoudnessEngine e;
        ASSERT_TRUE (e.prepare (rate, c.channels));
        std::vector<float> block;

        // Every frame but frame 100 holds half the case's values, so a peak taken from any other
        // frame would read about 6 dB low.
        for (int i = 0; i < 480; ++i)
            for (auto v : c.frame)
                block.push_back (i == 100 ? v : v * 0.5f);   // the peak sits in one frame only

        e.analyseBlock (block.data(), 480);
        EXPECT_NEAR (e.samplePeakLeft.load(), c.left, 0.01) << c.channels << " ch";
        EXPECT_NEAR (e.samplePeakRight.load(), c.right, 0.01) << c.channels << " ch";
    }
}

TEST (LoudnessEngineReadings, SamplePeaksKeepTheirMaximumUntilTaken)
{
    // Device blocks of 256 frames of a -30 dBFS tone, one of them with a full-scale click on one
    // channel: the click stays the peak, whichever block it was in, until it is taken.
    constexpr std::size_t blockFrames = 256, blockCount = 6;
    struct Case { const char* name; std::size_t clickBlock; unsigned int channel; };
    const Case cases[] = { { "first block, left", 0, 0 }, { "middle block, right", 3, 1 },
                           { "last block, left", blockCount - 1, 0 } };

    for (const auto& c : cases)
    {
        LoudnessEngine e;
        ASSERT_TRUE (e.prepare (rate, 2));
        // 1536 frames of stereo tone, six blocks of 256.
        const auto tone = testsignals::makeSine ((double) (blockFrames * blockCount) / rate, -30.0, 2, rate);
        auto clicked = tone;
        // Frame 17 of the chosen block at interleaved index (block*256+17)*2 + channel; for the
        // middle case that is (3*256+17)*2+1 = 1571.
        clicked[(c.clickBlock * blockFrames + 17) * 2 + c.channel] = 1.0f;
        auto analyseBlock = [&e] (const std::vector<float>& audio, std::size_t block)
        {
            e.analyseBlock (audio.data() + block * blockFrames * 2, blockFrames);
        };

        for (std::size_t block = 0; block < blockCount; ++block)
            analyseBlock (clicked, block);

        // load reads the held peak without clearing it; take returns it and leaves floorLevel
        // behind.
        auto& peak = c.channel == 0 ? e.samplePeakLeft : e.samplePeakRight;
        auto& otherPeak = c.channel == 0 ? e.samplePeakRight : e.samplePeakLeft;
        EXPECT_NEAR (peak.load(), 0.0, 1.0e-6) << c.name << ": kept while not taken";
        EXPECT_NEAR (peak.take(), 0.0, 1.0e-6) << c.name;
        EXPECT_NEAR (otherPeak.take(), -30.0, 0.01) << c.name;
        EXPECT_EQ (peak.take(), floorLevel) << c.name << ": a take clears it";

        // Block 0 of the tone without the click, so the next take must see -30 dBFS rather than
        // the floor or the old click.
        analyseBlock (tone, 0);
        EXPECT_NEAR (peak.take(), -30.0, 0.01) << c.name << ": the next take holds what came since";

        // The click is analysed again so that the reset, not a take, is what must clear the held
        // peak.
        analyseBlock (clicked, c.clickBlock);
        e.reset();
        EXPECT_EQ (peak.load(), floorLevel) << c.name << ": a reset clears it";
    }
}

TEST (LoudnessEngineReadings, EachReadingIsEmptyUntilItMeansSomething)
{
    // A -23 LUFS tone (a -23 dBFS stereo 1 kHz sine) for as long as each case says, or digital
    // silence: which readings have a value, and the value of those that have one.
    struct Case
    {
        const char* name;
        double seconds, dbfs;
        bool momentary, shortTermAndRange, integrated, truePeak;
        double level;   // of every loudness that has a value
    };
    // Readings appear as their windows fill. At 300 ms only the true peak has a value, since the
    // 400 ms momentary window is not full. At 500 ms momentary and integrated have one; short-term
    // and the range need the 3 s window. Silence reads the floor for momentary and short-term, but
    // has no integrated value.
    const Case cases[] = {
        { "nothing yet",       0.0, -23.0,              false, false, false, false, -23.0 },
        { "300 ms of tone",    0.3, -23.0,              false, false, false, true,  -23.0 },
        { "500 ms of tone",    0.5, -23.0,              true,  false, true,  true,  -23.0 },
        { "3.1 s of tone",     3.1, -23.0,              true,  true,  true,  true,  -23.0 },
        { "3.1 s of silence",  3.1, testsignals::silent, true, true,  false, true,  floorLevel },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessEngine e;
        ASSERT_TRUE (e.prepare (rate, 2));
        // One section of c.seconds with both channels at c.dbfs; zero seconds gives an empty
        // signal, so the loop below never runs.
        const auto signal = testsignals::makeSines ({ { c.seconds, { c.dbfs, c.dbfs } } }, rate);

        // 480-frame blocks; min keeps the last block inside the signal when its length is not a
        // multiple of 480.
        for (std::size_t f = 0; f < signal.size() / 2; f += 480)
            e.analyseBlock (signal.data() + f * 2, std::min<std::size_t> (480, signal.size() / 2 - f));

        const auto r = e.getReadings();
        EXPECT_EQ (r.framesAnalysed, signal.size() / 2);
        EXPECT_EQ (r.momentary.has_value(), c.momentary);
        EXPECT_EQ (r.maxMomentary.has_value(), c.momentary);
        EXPECT_EQ (r.shortTerm.has_value(), c.shortTermAndRange);
        EXPECT_EQ (r.maxShortTerm.has_value(), c.shortTermAndRange);
        EXPECT_EQ (r.loudnessRange.has_value(), c.shortTermAndRange);
        EXPECT_EQ (r.integrated.has_value(), c.integrated);
        EXPECT_EQ (r.truePeak.has_value(), c.truePeak);

        // value_or (c.level) lets an empty reading pass, because whether it has a value was
        // checked above.
        for (const auto& loudness : { r.momentary, r.maxMomentary, r.shortTerm, r.maxShortTerm, r.integrated })
            EXPECT_NEAR (loudness.value_or (c.level), c.level, 0.2);

        EXPECT_NEAR (r.loudnessRange.value_or (0.0), 0.0, 0.1);
        // A sine's true peak equals its level; std::max keeps the expectation at floorLevel for
        // the silent case.
        EXPECT_NEAR (levelOf (r.truePeak), c.truePeak ? std::max (floorLevel, c.dbfs) : floorLevel, 0.3);
    }
}

TEST (LoudnessEngineReadings, TheRangeFollowsTheFiftyPassCadenceSinceConstruction)
{
    // Loudness that changes every three seconds, so the loudness range grows as it is measured. It is
    // read every 25600 frames counted since the engine was made (50 passes of 512), across a
    // reset: between those places it does not move.
    LoudnessEngine e;
    ASSERT_TRUE (e.prepare (rate, 2));
    std::vector<testsignals::Section> sections;

    for (int second = 0; second < 12; ++second)
        sections.push_back ({ 1.0, std::vector<double> (2, (second / 3) % 2 == 0 ? -20.0 : -35.0) });

    const auto signal = testsignals::makeSines (sections, rate);
    // slowReadingFrames divided by 512 frames per pass: 25600 / 512 = 50 passes between range
    // readings.
    constexpr int passFrames = 512, passesPerReading = (int) LoudnessEngine::slowReadingFrames / passFrames;
    int passes = 0, changes = 0;

    auto play = [&] (int count)
    {
        for (int i = 0; i < count; ++i, ++passes)
        {
            const auto before = e.getReadings().loudnessRange;
            // passes stays below 1000 here, so the offset never passes 512000 frames, inside the
            // 576000 frames the 12 s signal holds.
            e.analyseBlock (signal.data() + (std::size_t) (passes % 1000) * passFrames * 2, passFrames);
            const auto after = e.getReadings().loudnessRange;

            if (before && after && *before != *after)
            {
                ++changes;
                // passes counts across the reset, so a change is allowed only where the total
                // passes since construction is a multiple of 50.
                EXPECT_EQ ((passes + 1) % passesPerReading, 0) << "changed at pass " << passes + 1;
            }
        }
    };

    // The reset comes after 30 passes, off the 50-pass grid, so a cadence that restarted at the
    // reset would show up as a change at a wrong pass.
    play (30);
    e.reset();
    play (1000 - 30);
    EXPECT_GT (changes, 2);
    EXPECT_GT (e.getReadings().loudnessRange.value_or (0.0), 5.0);
}

TEST (LoudnessEngineReadings, MaximaNeverFall)
{
    LoudnessEngine e;
    ASSERT_TRUE (e.prepare (rate, 2));
    const auto loud = testsignals::makeSine (4.0, -10.0, 2, rate);
    const auto quiet = testsignals::makeSine (4.0, -40.0, 2, rate);

    // Four loud seconds fill both the momentary and the 3 s short-term window, so both maxima
    // reach -10.
    e.analyseBlock (loud.data(), loud.size() / 2);
    const auto maxM = levelOf (e.getReadings().maxMomentary);
    const auto maxS = levelOf (e.getReadings().maxShortTerm);
    EXPECT_NEAR (maxM, -10.0, 0.2);
    EXPECT_NEAR (maxS, -10.0, 0.2);

    // 4800-frame blocks of quiet tone; after each one the maxima must be exactly equal to before,
    // not merely close.
    for (std::size_t f = 0; f < quiet.size() / 2; f += 4800)
    {
        e.analyseBlock (quiet.data() + f * 2, 4800);
        ASSERT_EQ (levelOf (e.getReadings().maxMomentary), maxM);
        ASSERT_EQ (levelOf (e.getReadings().maxShortTerm), maxS);
    }

    // By now the momentary window holds only quiet audio, which shows the quiet tone was measured
    // while the maxima held.
    EXPECT_NEAR (levelOf (e.getReadings().momentary), -40.0, 0.2);
}

TEST (LoudnessEngineReadings, EachChannelCountsByWhatItIs)
{
    // A -20 dBFS 1 kHz sine on one channel alone: -23.0 LUFS on a channel that counts fully,
    // -21.5 on a surround channel (weight 1.41), nothing on a low-frequency effects channel.
    // The engine's own windows and libebur128 (integrated) must weigh alike.
    using testsupport::nativeLayout;
    using testsupport::unnamedLayout;
    constexpr double full = -23.0, surround = -21.5, nothing = floorLevel;
    constexpr auto hexadecagonal = AV_CH_LAYOUT_HEXADECAGONAL;
    struct Case { const char* name; AVChannelLayout layout; int channel; double expected; };
    const Case cases[] = {
        { "mono",                 nativeLayout (AV_CH_LAYOUT_MONO),       0,  full },
        { "stereo left",          nativeLayout (AV_CH_LAYOUT_STEREO),     0,  full },
        { "stereo right",         nativeLayout (AV_CH_LAYOUT_STEREO),     1,  full },
        { "2.1 LFE",              nativeLayout (AV_CH_LAYOUT_2POINT1),    2,  nothing },
        { "quad back left",       nativeLayout (AV_CH_LAYOUT_QUAD),       2,  surround },
        { "quad back right",      nativeLayout (AV_CH_LAYOUT_QUAD),       3,  surround },
        { "4.0 back centre",      nativeLayout (AV_CH_LAYOUT_4POINT0),    3,  full },
        { "5.0 centre",           nativeLayout (AV_CH_LAYOUT_5POINT0_BACK), 2, full },
        { "5.0 back left",        nativeLayout (AV_CH_LAYOUT_5POINT0_BACK), 3, surround },
        { "5.0 back right",       nativeLayout (AV_CH_LAYOUT_5POINT0_BACK), 4, surround },
        { "5.0 side right",       nativeLayout (AV_CH_LAYOUT_5POINT0),    4,  surround },
        { "5.1 centre",           nativeLayout (AV_CH_LAYOUT_5POINT1_BACK), 2, full },
        { "5.1 LFE",              nativeLayout (AV_CH_LAYOUT_5POINT1_BACK), 3, nothing },
        { "5.1 back right",       nativeLayout (AV_CH_LAYOUT_5POINT1_BACK), 5, surround },
        { "7.1 back left",        nativeLayout (AV_CH_LAYOUT_7POINT1),    4,  surround },
        { "7.1 side left",        nativeLayout (AV_CH_LAYOUT_7POINT1),    6,  surround },
        { "7.1 side right",       nativeLayout (AV_CH_LAYOUT_7POINT1),    7,  surround },
        { "7.1 LFE",              nativeLayout (AV_CH_LAYOUT_7POINT1),    3,  nothing },
        { "16 ch side left",      nativeLayout (hexadecagonal),           6,  surround },
        { "16 ch top front centre", nativeLayout (hexadecagonal),         9,  full },
        { "16 ch top back right", nativeLayout (hexadecagonal),           13, full },
        { "16 ch wide right",     nativeLayout (hexadecagonal),           15, surround },
        { "unnamed 5.0 back left", unnamedLayout (5),                     3,  surround },
        { "unnamed 5.1 LFE",      unnamedLayout (6),                      3,  nothing },
        { "unnamed 16 ch, 16th",  unnamedLayout (16),                     15, surround },
        { "unnamed 9 ch, 9th",    unnamedLayout (9),                      8,  full },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // channelLayoutOf converts the FFmpeg layout into what prepare takes and getChannelLayout
        // returns; its size sets the channel count of the signal.
        const auto layout = channelLayoutOf (c.layout);
        const auto channels = (unsigned int) layout.size();
        std::vector<double> levels (channels, testsignals::silent);
        // Only the case's channel carries the -20 dBFS tone; every other channel gets
        // testsignals::silent.
        levels[(std::size_t) c.channel] = -20.0;
        const auto signal = testsignals::makeSines ({ { 5.0, levels } }, rate);

        LoudnessEngine e;
        ASSERT_TRUE (e.prepare (rate, layout));
        EXPECT_EQ (e.getNumChannels(), (int) channels);
        EXPECT_EQ (e.getChannelLayout(), layout);
        e.analyseBlock (signal.data(), signal.size() / channels);

        EXPECT_NEAR (levelOf (e.getReadings().momentary), c.expected, 0.2);
        EXPECT_NEAR (levelOf (e.getReadings().shortTerm), c.expected, 0.2);
        EXPECT_NEAR (levelOf (e.getReadings().integrated), c.expected, 0.2);

        e.reset();   // a new measurement keeps the layout
        // Same signal after the reset; if the layout were lost, the integrated level would change
        // for the surround and LFE cases.
        e.analyseBlock (signal.data(), signal.size() / channels);
        EXPECT_NEAR (levelOf (e.getReadings().integrated), c.expected, 0.2) << "after a reset";
    }
}

TEST (LoudnessEngineReadings, ACountPreparesTheStandardLayoutForIt)
{
    // Devices name no channels: six are 5.1 (the fourth left out, the last two surround), eight 7.1.
    struct Case { unsigned int channels; int channel; double expected; };
    // Counts with no layout: 1, 2 and 12 channels weigh the loud channel fully at -23. With 6 or 8
    // channels, channel 3 counts for nothing and channel 4 or 7 reads -21.5 as a surround.
    const Case cases[] = { { 1, 0, -23.0 }, { 2, 1, -23.0 }, { 6, 3, floorLevel }, { 6, 4, -21.5 },
                           { 8, 3, floorLevel }, { 8, 7, -21.5 }, { 12, 11, -23.0 } };

    for (const auto& c : cases)
    {
        std::vector<double> levels (c.channels, testsignals::silent);
        levels[(std::size_t) c.channel] = -20.0;
        const auto signal = testsignals::makeSines ({ { 5.0, levels } }, rate);

        LoudnessEngine e;
        ASSERT_TRUE (e.prepare (rate, c.channels));
        e.analyseBlock (signal.data(), signal.size() / c.channels);
        EXPECT_NEAR (levelOf (e.getReadings().integrated), c.expected, 0.2) << c.channels << " ch, loud channel " << c.channel;
    }
}

TEST (LoudnessEngineReadings, BadSamplesAreMeasuredAsSilence)
{
    // Samples that are not numbers or are infinite, here and there in six seconds of a -20 dBFS
    // tone on a 5.1 signal: every reading is that of the same audio with 0.0 in their place, and
    // the engine counts them. Fed in blocks of 1000 frames, directly or through the queue.
    constexpr unsigned int channels = 6;
    // Index of the last sample of six seconds of six interleaved channels: 6*6*48000-1 = 1727999.
    constexpr std::size_t lastSample = channels * 6 * rate - 1;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Bad { std::size_t sample; float value; };
    struct Case { const char* name; std::vector<Bad> bad; };

    // Builds count consecutive bad samples from firstSample on, all set to value.
    auto run = [] (std::size_t firstSample, std::size_t count, float value)
    {
        std::vector<Bad> bad;
        for (std::size_t i = 0; i < count; ++i)
            bad.push_back ({ firstSample + i, value });
        return bad;
    };

    // A sample index is 6*frame + channel, so 6*24000+2 is frame 24000, half a second in, on
    // channel 2. The last case puts NaN on 288000 samples, from 1 s to 2 s.
    const Case cases[] = {
        { "one NaN on the left, mid-block",     { { 6 * 1500 + 0, nan } } },
        { "+inf on the centre",                 { { 6 * 24000 + 2, inf } } },
        { "-inf on a surround",                 { { 6 * 96000 + 5, -inf } } },
        { "NaN in the very first sample",       { { 0, nan } } },
        { "+inf in the very last sample",       { { lastSample, inf } } },
        { "inf on the LFE",                     { { 6 * 4000 + 3, inf } } },
        { "all three, far apart",               { { 6 * 100, nan }, { 6 * 200000 + 1, inf }, { 6 * 250000 + 4, -inf } } },
        { "a second of NaN on every channel",   run (6 * 48000, 6 * 48000, nan) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto clean = testsignals::makeSines ({ { 6.0, std::vector<double> (channels, -20.0) } }, rate);
        auto faulty = clean;

        // The reference signal gets 0.0 wherever the faulty one gets a bad value, so the two
        // engines should read alike.
        for (const auto& b : c.bad)
        {
            faulty[b.sample] = b.value;
            clean[b.sample] = 0.0f;
        }

        LoudnessEngine withBad, withSilence;
        ASSERT_TRUE (withBad.prepare (rate, channels));
        ASSERT_TRUE (withSilence.prepare (rate, channels));

        // 1000-frame blocks; the 288000 frames divide into 288 of them with nothing left over.
        for (std::size_t f = 0; f < faulty.size() / channels; f += 1000)
        {
            withBad.analyseBlock (faulty.data() + f * channels, 1000);
            withSilence.analyseBlock (clean.data() + f * channels, 1000);
        }

        const auto expected = allReadings (withSilence);
        const auto measured = allReadings (withBad);

        // All nine readings in allReadings order, sample peaks included, must agree within 0.01.
        for (std::size_t r = 0; r < expected.size(); ++r)
            EXPECT_NEAR (measured[r], expected[r], 0.01) << "reading " << r;

        EXPECT_GT (levelOf (withBad.getReadings().momentary), -20.0) << "the tone still reads after them";
        // One count per replaced sample, so the case with a second of NaN counts 288000.
        EXPECT_EQ (withBad.getSamplesReplaced(), c.bad.size());
        EXPECT_EQ (withSilence.getSamplesReplaced(), 0u);

        withBad.reset();
        EXPECT_EQ (withBad.getSamplesReplaced(), c.bad.size()) << "counted since construction";
    }
}
