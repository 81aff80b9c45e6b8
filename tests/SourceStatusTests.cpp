// What a source's status says of its audio (stale, the dead-air and down alarms, "No signal" for
// a silent device, bad samples replaced, the stream's own health) as tables of moments, and how its panel
// shows it: stale readings dimmed with gaps in the graph, the red frame. Real engines fed
// directly, a clock the test drives, panels painted into images.
#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/EngineReadings.h"
#include "support/FedSource.h"
#include "support/Signals.h"
#include "ui/MeterViewComponent.h"

#include <limits>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    constexpr double tickMs = 1000.0 / 30.0;

    /** A source on a real engine and its panel, both ticked with a clock the test drives; each
        tick can feed a tick's worth of a tone or of silence, or nothing. */
    struct Panel
    {
        enum class Feed { tone, silence, nothing, badSamples };

        explicit Panel (bool streamMode = false)
            : source (streamMode ? SourceKind::stream : SourceKind::device)
        {
            engine.prepare (rate, 2);
            panel.setClock ([this] { return nowMs; });
            panel.setSource (&source);
            panel.setBounds (0, 0, 600, 300);
        }

        void run (double milliseconds, Feed feed)
        {
            for (double done = 0; done < milliseconds; done += tickMs)
            {
                nowMs += tickMs;
                const auto& block = feed == Feed::tone ? tone : feed == Feed::badSamples ? badTone : quiet;

                if (feed != Feed::nothing)
                    engine.analyseBlock (block.data(), block.size() / 2);

                source.tick (nowMs);
                panel.timerCallback();
            }
        }

        juce::Colour pixel (int x, int y)
        {
            return panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f).getPixelAt (x, y);
        }

        /** Pixels of a region of the painted panel that are drawn bright (text, lit bars). */
        float brightness (juce::Rectangle<int> area)
        {
            const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
            int bright = 0;

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    bright += image.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;

            return (float) bright;
        }

        double nowMs = 1000.0;
        testsupport::FedSource source;
        LoudnessEngine& engine = source.getEngine();
        MeterViewComponent panel;
        std::vector<float> tone = testsignals::makeSine (1.0 / 30.0, -23.0, 2, rate);
        std::vector<float> quiet = std::vector<float> ((size_t) (2 * rate / 30), 0.0f);
        std::vector<float> badTone = withBadSamples (tone);   // the tone with a NaN and two infinities

        static std::vector<float> withBadSamples (std::vector<float> block)
        {
            block[10] = std::numeric_limits<float>::quiet_NaN();
            block[501] = std::numeric_limits<float>::infinity();
            block[1200] = -std::numeric_limits<float>::infinity();
            return block;
        }
    };

    const juce::Rectangle<int> readoutArea { 10, 70, 320, 200 };   // readouts and bars, left of the graph
}

TEST (PanelHealth, StaleReadingsAreDimmedAndLeaveAGapInTheGraph)
{
    Panel p;
    p.run (3000, Panel::Feed::tone);
    EXPECT_FALSE (p.panel.isStale());
    const auto freshBrightness = p.brightness (readoutArea);
    const auto integrated = levelOf (p.engine.getReadings().integrated);

    p.run (2100, Panel::Feed::nothing);
    EXPECT_TRUE (p.panel.isStale());
    EXPECT_LT (p.brightness (readoutArea), freshBrightness * 0.25f);
    EXPECT_FALSE (p.panel.getHistoryPoint ((p.panel.getHistoryWriteIndex() + MeterViewComponent::historySize - 1)
                                           % MeterViewComponent::historySize).hasAudio);
    EXPECT_EQ (p.panel.getDisplayedReadings().integrated, integrated);   // kept, only dimmed

    p.run (300, Panel::Feed::tone);
    EXPECT_FALSE (p.panel.isStale());
    EXPECT_TRUE (p.panel.getHistoryPoint ((p.panel.getHistoryWriteIndex() + MeterViewComponent::historySize - 1)
                                          % MeterViewComponent::historySize).hasAudio);
    EXPECT_NEAR (p.brightness (readoutArea), freshBrightness, freshBrightness * 0.15f);
}

TEST (PanelHealth, WhatTheHealthLineSays)
{
    using Feed = Panel::Feed;
    using Level = StreamHealth::Level;
    struct Step { Feed feed; double ms; const char* text; Level level; bool redFrame; };
    struct Case { const char* name; bool stream; const char* streamHealth; Level streamLevel; std::vector<Step> steps; };

    const Case cases[] = {
        { "device that stops delivering", false, "", Level::inactive,
          { { Feed::tone, 1000, "", Level::inactive, false },
            { Feed::nothing, 1900, "", Level::inactive, false },
            { Feed::nothing, 300, "No signal", Level::bad, false },
            { Feed::tone, 100, "", Level::inactive, false } } },
        { "dead air on a device", false, "", Level::inactive,
          { { Feed::tone, 1000, "", Level::inactive, false },
            { Feed::silence, 10500, "Silence 10 s", Level::bad, true },
            { Feed::silence, 2000, "Silence 12 s", Level::bad, true },
            { Feed::tone, 500, "", Level::inactive, false } } },
        { "stream health from the source", true, "Stalled 12 s", Level::warning,
          { { Feed::tone, 1000, "Stalled 12 s", Level::warning, false },
            { Feed::silence, 11000, "Silence 10 s", Level::bad, true } } },
        // Each tick of bad samples brings three; ten seconds after the last the count starts afresh.
        { "bad samples on a device", false, "", Level::inactive,
          { { Feed::tone, 1000, "", Level::inactive, false },
            { Feed::badSamples, 30, "3 bad samples replaced", Level::warning, false },
            { Feed::tone, 5000, "3 bad samples replaced", Level::warning, false },
            { Feed::badSamples, 30, "6 bad samples replaced", Level::warning, false },
            { Feed::tone, 9850, "6 bad samples replaced", Level::warning, false },
            { Feed::tone, 200, "", Level::inactive, false },
            { Feed::badSamples, 30, "3 bad samples replaced", Level::warning, false } } },
        { "bad samples on a playing stream", true, "Playing", Level::good,
          { { Feed::tone, 1000, "Playing", Level::good, false },
            { Feed::badSamples, 90, "9 bad samples replaced", Level::warning, false },
            { Feed::tone, 10100, "Playing", Level::good, false } } },
        { "a stream whose own health is bad says so first", true, "Reconnecting in 4 s", Level::bad,
          { { Feed::badSamples, 90, "Reconnecting in 4 s", Level::bad, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Panel p (c.stream);
        p.source.setFeedHealth (c.streamHealth, c.streamLevel);

        for (const auto& step : c.steps)
        {
            p.run (step.ms, step.feed);
            EXPECT_EQ (p.source.getStatus().healthText, step.text) << step.ms;
            EXPECT_EQ (p.panel.getHealthText(), step.text) << step.ms;
            EXPECT_EQ (p.panel.getHealthLevel(), step.level) << step.ms;
            EXPECT_EQ (p.source.getStatus().silence, step.redFrame) << step.ms;
            EXPECT_EQ (p.panel.isSilenceAlarmOn(), step.redFrame) << step.ms;

            const auto edge = p.pixel (2, 150);
            EXPECT_EQ (edge.getRed() > 200 && edge.getGreen() < 100, step.redFrame) << edge.toDisplayString (false);
        }
    }
}

TEST (PanelHealth, ASourceMeantToPlayWithoutAudioFor30SecondsIsDown)
{
    using Feed = Panel::Feed;
    using Level = StreamHealth::Level;
    struct Step { double ms; const char* text; Level level; bool redFrame; };
    struct Case { const char* name; bool stream; bool meantToPlay; const char* streamHealth; Level streamLevel; std::vector<Step> steps; };

    const Case cases[] = {
        { "a device", false, true, "", Level::inactive,
          { { 29500, "No signal", Level::bad, false }, { 1000, "Down 30 s", Level::bad, true } } },
        { "a stream reconnecting says what it does about it", true, true, "Reconnecting in 4 s", Level::bad,
          { { 29500, "Reconnecting in 4 s", Level::bad, false }, { 1000, "Down 30 s | Reconnecting in 4 s", Level::bad, true } } },
        { "a stream that ended on purpose", true, false, "Ended", Level::inactive,
          { { 29500, "Ended", Level::inactive, false }, { 1000, "Ended", Level::inactive, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Panel p (c.stream);
        p.source.setFeedHealth (c.streamHealth, c.streamLevel);
        p.source.setMeantToPlay (c.meantToPlay);
        p.run (1000, Feed::tone);

        for (const auto& step : c.steps)
        {
            p.run (step.ms, Feed::nothing);
            EXPECT_EQ (p.panel.getHealthText(), step.text) << step.ms;
            EXPECT_EQ (p.panel.getHealthLevel(), step.level) << step.ms;
            EXPECT_EQ (p.panel.getAlarmsShown().contains (AlarmKind::down), step.redFrame) << step.ms;

            const auto edge = p.pixel (2, 150);
            EXPECT_EQ (edge.getRed() > 200 && edge.getGreen() < 100, step.redFrame) << edge.toDisplayString (false);
        }
    }
}

TEST (SourceStatus, AudioCountsByHowLongItLasts)
{
    // A live stream delivers a segment at a time: two seconds of audio every two seconds is
    // audio all the time, not a stall between segments; once they stop coming, the audio
    // lasts as long as the last segment, and two seconds later the readings are stale.
    struct Step { double atMs; bool segmentArrives; bool delivering; bool stale; };
    const Step steps[] = {
        { 0,     true,  true,  false },
        { 1900,  false, true,  false },
        { 2050,  true,  true,  false },   // a little late: what came before still lasts
        { 3900,  false, true,  false },
        { 4000,  true,  true,  false },
        { 6000,  false, true,  false },
        { 6200,  false, false, false },   // the last segment has played out
        { 8000,  false, false, false },
        { 8300,  false, false, true },
        { 9000,  true,  true,  false },   // back
    };

    testsupport::FedSource source (SourceKind::stream);
    const auto segment = testsignals::makeSine (2.0, -23.0, 2, testsupport::FedSource::rate);

    for (const auto& step : steps)
    {
        if (step.segmentArrives)
            source.getEngine().analyseBlock (segment.data(), segment.size() / 2);

        source.tick (step.atMs);
        EXPECT_EQ (source.isDelivering(), step.delivering) << step.atMs;
        EXPECT_EQ (source.getStatus().stale, step.stale) << step.atMs;
    }
}
