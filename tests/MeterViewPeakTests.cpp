// The sample-peak bars of a panel fed like a capture device: blocks of 256 frames analysed by a
// real engine, the panel's timer ticking between them on a clock the test drives, and the panel
// painted into images.
#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/FedSource.h"
#include "ui/MeterViewComponent.h"

#include <cmath>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    constexpr std::size_t blockFrames = 256;           // a device's block
    constexpr std::size_t framesPerTick = rate / 30;   // the audio between two ticks: 1600 frames
    constexpr double tickMs = 1000.0 / 30.0;
    constexpr double toneLevel = -30.0;                // dBFS: the tone the clicks sit on
    constexpr int width = 900, height = 360;

    const juce::Colour alertRed  { 0xffff4444 };
    const juce::Colour labelGrey { 0xff8899aa };

    bool near (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance
            && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    /** A full-scale sample on one channel at one frame of the stream. */
    struct Click { std::size_t frame; int channel; };

    /** Where the panel draws a channel's peak bar and its caption ("L", "L!"), in pixels. */
    juce::Rectangle<float> peakBar (int channel)
    {
        const juce::Rectangle<float> peaks (11.0f, 62.0f, 42.0f, (float) height - 90.0f);
        return peaks.withWidth (0.35f * peaks.getWidth()).withX (peaks.getX() + (float) channel * 0.65f * peaks.getWidth());
    }

    juce::Rectangle<int> peakCaption (int channel)
    {
        return juce::Rectangle<int> (11 + channel * 21, height - 26, 21, 18);
    }

    int rowOf (int channel, double level)
    {
        const auto bar = peakBar (channel);
        return (int) (bar.getBottom() - bar.getHeight() * (float) ((level + 59.0) / 68.0));
    }

    /** A device panel on a real engine: each tick, the audio due by then arrives in whole device
        blocks of a tone, with any clicks in it, and then the timer ticks. */
    struct DevicePanel
    {
        DevicePanel()
        {
            engine.prepare (rate, 2);
            panel.setClock ([this] { return ticks * tickMs; });
            panel.setSource (&source);
            panel.setBounds (0, 0, width, height);
        }

        /** The frames delivered by the end of a tick: the device's blocks overlap the ticks. */
        static std::size_t deliveredBy (int tick)
        {
            return ((std::size_t) tick * framesPerTick + blockFrames - 1) / blockFrames * blockFrames;
        }

        void runTick (const std::vector<Click>& clicks = {})
        {
            ++ticks;
            std::vector<float> block (blockFrames * 2);
            const auto amplitude = std::pow (10.0, toneLevel / 20.0);

            for (; delivered < deliveredBy (ticks); delivered += blockFrames)
            {
                for (std::size_t f = 0; f < blockFrames; ++f)
                    block[f * 2] = block[f * 2 + 1]
                        = (float) (amplitude * std::sin (2.0 * M_PI * 1000.0 * (double) (delivered + f) / rate));

                for (const auto& click : clicks)
                    if (click.frame >= delivered && click.frame < delivered + blockFrames)
                        block[(click.frame - delivered) * 2 + (std::size_t) click.channel] = 1.0f;

                engine.analyseBlock (block.data(), blockFrames);
            }

            panel.timerCallback();
        }

        void runTicks (int count)
        {
            for (int i = 0; i < count; ++i)
                runTick();
        }

        double barLevel (int channel) const
        {
            const auto shown = panel.getDisplayedReadings();
            return channel == 0 ? shown.samplePeakLeft : shown.samplePeakRight;
        }

        double holdLevel (int channel) const
        {
            const auto shown = panel.getDisplayedReadings();
            return channel == 0 ? shown.peakHoldLeft : shown.peakHoldRight;
        }

        juce::Image paint()   { return panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f); }

        int ticks = 0;
        std::size_t delivered = 0;
        testsupport::FedSource source;
        LoudnessEngine& engine = source.getEngine();
        MeterViewComponent panel;
    };

    /** Pixels of a caption's grey ink: "L!" has more of it than "L". */
    int captionInk (const juce::Image& image, int channel)
    {
        const auto area = peakCaption (channel);
        int ink = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ink += near (image.getPixelAt (x, y), labelGrey, 60) ? 1 : 0;

        return ink;
    }

    constexpr int clickTick = 10;
}

TEST (MeterViewPeaks, EveryClickBetweenTwoTicksShowsInTheNextTick)
{
    // The blocks analysed between tick 9 and tick 10 hold frames first .. first + 1535 (six
    // blocks); a 0 dBFS click anywhere among them fills the bar to the top and marks it over.
    const auto first = DevicePanel::deliveredBy (clickTick - 1);
    ASSERT_EQ (DevicePanel::deliveredBy (clickTick) - first, 6 * blockFrames);

    struct Case { const char* name; std::size_t offset; int channel; };
    const Case cases[] = {
        { "first frame of the first block",     0,                   0 },
        { "inside the first block",             100,                 0 },
        { "inside a middle block",              3 * blockFrames + 10, 0 },
        { "last frame of the next-to-last block", 5 * blockFrames - 1, 0 },
        { "last frame before the tick",         6 * blockFrames - 1, 0 },
        { "inside a middle block, right",       2 * blockFrames + 77, 1 },
    };

    for (const auto& c : cases)
    {
        DevicePanel device;
        device.runTicks (clickTick - 1);
        const auto before = device.paint();
        ASSERT_NEAR (device.barLevel (c.channel), toneLevel, 0.01) << c.name;

        device.runTick ({ { first + c.offset, c.channel } });
        const auto after = device.paint();
        const int other = 1 - c.channel;
        const int x = (int) peakBar (c.channel).getCentreX();

        EXPECT_NEAR (device.barLevel (c.channel), 0.0, 1.0e-6) << c.name;
        EXPECT_NEAR (device.barLevel (other), toneLevel, 0.01) << c.name << ": the other channel";
        EXPECT_EQ (after.getPixelAt (x, rowOf (c.channel, -0.5)), alertRed) << c.name << ": the bar's top is red";
        EXPECT_GT (captionInk (after, c.channel), captionInk (before, c.channel) + 5) << c.name << ": \"!\" after its letter";
        EXPECT_EQ (captionInk (after, other), captionInk (before, other)) << c.name << ": the other letter has none";
    }
}

TEST (MeterViewPeaks, BarFallsBackAndItsHoldLineStaysTwoSeconds)
{
    // After a click the bar falls 20 dB in 1.7 s down to the tone; the hold line and the over
    // mark stay 2 s, then the line drops to where the bar is.
    constexpr double fallPerTick = 20.0 / 1.7 / 30.0;
    auto fallenBar = [] (int ticks) { return std::max (toneLevel, -fallPerTick * ticks); };

    struct Case { int ticksAfter; bool held; };
    const Case cases[] = { { 1, true }, { 15, true }, { 30, true }, { 51, true }, { 59, true },
                           { 62, false }, { 75, false }, { 100, false } };

    DevicePanel device;
    device.runTicks (clickTick - 1);
    const auto unmarked = captionInk (device.paint(), 0);
    device.runTick ({ { DevicePanel::deliveredBy (clickTick - 1) + 500, 0 } });
    int ticksAfter = 0;

    for (const auto& c : cases)
    {
        device.runTicks (c.ticksAfter - ticksAfter);
        ticksAfter = c.ticksAfter;
        const auto image = device.paint();
        const auto name = juce::String (ticksAfter) + " ticks after the click";
        const auto bar = device.barLevel (0);

        EXPECT_NEAR (bar, fallenBar (ticksAfter), 0.01) << name;

        if (c.held)
        {
            EXPECT_NEAR (device.holdLevel (0), 0.0, 1.0e-6) << name;
            EXPECT_EQ (image.getPixelAt ((int) peakBar (0).getCentreX(), rowOf (0, 0.0)), alertRed) << name << ": the hold line";
            EXPECT_GT (captionInk (image, 0), unmarked + 5) << name << ": \"L!\"";
        }
        else
        {
            // Released 2 s after the click, at the bar's level then (60 or 61 ticks after it).
            EXPECT_LE (device.holdLevel (0), fallenBar (60) + 0.01) << name;
            EXPECT_GE (device.holdLevel (0), std::max (bar, fallenBar (61)) - 0.01) << name;
            EXPECT_EQ (captionInk (image, 0), unmarked) << name << ": \"L\" again";
        }
    }
}
