#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "ui/MeterViewComponent.h"

#include <cmath>
#include <functional>

namespace
{
    const juce::Colour levelGreen  { 0xff44dd44 };
    const juce::Colour darkGreen   { 0xff22aa66 };
    const juce::Colour alertRed    { 0xffff4444 };
    const juce::Colour meterWell   { 0xff0a0a1a };

    bool near (juce::Colour a, juce::Colour b, int tolerance = 24)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance
            && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    /** The panel's columns as its paint lays them out, in float pixels. */
    struct Columns
    {
        juce::Rectangle<float> bars, readouts, graph;

        Columns (int width, int height)
        {
            juce::Rectangle<float> content (4.0f, 58.0f, (float) width - 8.0f, (float) height - 62.0f);
            content.removeFromLeft (56.0f);
            auto barColumn = content.removeFromLeft (content.getWidth() * 0.22f);
            bars = barColumn.reduced (6.0f, 4.0f);
            readouts = content.removeFromLeft (160.0f).reduced (4.0f);
            graph = content.reduced (4.0f);
        }

        /** The momentary bar (left of the two), without its caption strip and gap. */
        juce::Rectangle<float> momentaryBar() const
        {
            const float width = (bars.getWidth() + 12.0f - 18.0f) / 2.0f;
            return bars.withWidth (width).withTrimmedBottom (20.0f);
        }

        /** The value box of a readout row (0 = "M" ... 6 = "TP"). */
        juce::Rectangle<int> valueBox (int row) const
        {
            const float rowHeight = readouts.getHeight() / 7.0f;
            const float anchor = readouts.getX() + 28.0f + (readouts.getWidth() - 28.0f) / 2.0f - 8.0f;
            return juce::Rectangle<float> (anchor - 80.0f, readouts.getY() + rowHeight * (float) row, 80.0f, rowHeight)
                       .getSmallestIntegerContainer();
        }
    };

    /** A panel at a chosen size with chosen readings (copied from its engine by one tick). */
    struct PaintedPanel
    {
        PaintedPanel (int width, int height, std::function<void (LoudnessEngine&)> setReadings = {},
                      int historyTicks = 1)
        {
            if (setReadings)
                setReadings (engine);

            panel.setEngine (&engine);
            panel.setBounds (0, 0, width, height);

            for (int i = 0; i < historyTicks; ++i)
                panel.timerCallback();

            image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
        }

        juce::Colour at (int x, int y) const   { return image.getPixelAt (x, y); }

        int countNear (juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24) const
        {
            int count = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    count += near (at (x, y), colour, tolerance) ? 1 : 0;
            return count;
        }

        bool sameRegion (const PaintedPanel& other, juce::Rectangle<int> area) const
        {
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (at (x, y) != other.at (x, y))
                        return false;
            return true;
        }

        LoudnessEngine engine;
        MeterViewComponent panel;
        juce::Image image;
    };

    constexpr int width = 900, height = 360;
}

TEST (MeterViewPainting, ReadoutColourBands)
{
    struct Case { double value; juce::Colour expected; };
    const Case cases[] = {
        { -14.0, levelGreen }, { -13.9, alertRed }, { -24.0, darkGreen }, { -23.9, levelGreen },
        { -30.0, darkGreen },  { 2.5, alertRed },
    };
    const juce::Colour all[] = { levelGreen, darkGreen, alertRed };
    const Columns columns (width, height);

    for (const auto& c : cases)
    {
        PaintedPanel painted (width, height, [&c] (LoudnessEngine& e) { e.integrated = c.value; });
        const auto box = columns.valueBox (4);   // "I"

        for (auto colour : all)
        {
            const int count = painted.countNear (box, colour);
            if (colour == c.expected)
                EXPECT_GT (count, 10) << c.value;
            else
                EXPECT_EQ (count, 0) << c.value << " drawn partly in " << colour.toDisplayString (false);
        }
    }
}

TEST (MeterViewPainting, SilenceReadsMinusInfinity)
{
    const Columns columns (width, height);
    const auto box = columns.valueBox (0);
    auto withMomentary = [] (double v) { return [v] (LoudnessEngine& e) { e.momentary = v; }; };

    PaintedPanel floor (width, height, withMomentary (-70.0));
    PaintedPanel at69 (width, height, withMomentary (-69.0));
    PaintedPanel at689 (width, height, withMomentary (-68.9));
    PaintedPanel at72 (width, height, withMomentary (-72.5));

    EXPECT_TRUE (at69.sameRegion (floor, box)) << "-69.0 shows the same text as -70";
    EXPECT_TRUE (at72.sameRegion (floor, box));
    EXPECT_FALSE (at689.sameRegion (floor, box)) << "-68.9 shows its number";

    // "-inf" is shorter than "-68.9": its leftmost inked column lies further right.
    auto leftmostInk = [&box] (const PaintedPanel& p)
    {
        for (int x = box.getX(); x < box.getRight(); ++x)
            for (int y = box.getY(); y < box.getBottom(); ++y)
                if (near (p.at (x, y), darkGreen, 60))
                    return x;
        return box.getRight();
    };
    EXPECT_LT (leftmostInk (at689) + 8, leftmostInk (floor));
    EXPECT_LT (leftmostInk (floor), box.getRight());
}

TEST (MeterViewPainting, LoudnessBarSplitsAtMinus14)
{
    const auto bar = Columns (width, height).momentaryBar();
    const int x = (int) bar.getCentreX();
    const float bottom = bar.getBottom();
    const int alertRow = (int) (bottom - bar.getHeight() * 45.0f / 68.0f);
    const int fillTop = (int) std::ceil (bottom - bar.getHeight() * (float) ((-13.0 + 59.0) / 68.0));

    PaintedPanel split (width, height, [] (LoudnessEngine& e) { e.momentary = -13.0; });
    EXPECT_EQ (split.at (x, (int) bottom - 3), levelGreen) << "below the -14 line";
    EXPECT_EQ (split.at (x, alertRow + 3), levelGreen);
    EXPECT_EQ (split.at (x, alertRow - 3), alertRed) << "above the -14 line";
    EXPECT_EQ (split.at (x, fillTop + 1), alertRed);
    EXPECT_EQ (split.at (x, fillTop - 3), meterWell) << "above the fill";

    PaintedPanel gradient (width, height, [] (LoudnessEngine& e) { e.momentary = -14.0; });
    const int top = (int) std::ceil (bottom - bar.getHeight() * 45.0f / 68.0f);
    EXPECT_TRUE (near (gradient.at (x, top + 2), levelGreen, 8)) << "gradient starts green at the top";
    EXPECT_TRUE (near (gradient.at (x, (int) bottom - 2), darkGreen, 8)) << "and ends dark green at the bottom";
    EXPECT_EQ (gradient.countNear (bar.getSmallestIntegerContainer(), alertRed, 10), 0);

    PaintedPanel empty (width, height, [] (LoudnessEngine& e) { e.momentary = -59.0; });
    EXPECT_EQ (empty.at (x, (int) bottom - 2), meterWell) << "-59 leaves the bar empty";

    PaintedPanel full (width, height, [] (LoudnessEngine& e) { e.momentary = 12.0; });
    EXPECT_EQ (full.at (x, (int) bar.getY() + 3), alertRed) << "+9 and above fill it to the top";
}

TEST (MeterViewPainting, MarkerRowsOnA68PixelBar)
{
    // Height 158 leaves the loudness bars exactly 68 px high.
    constexpr int shortPanel = 158;
    const auto bar = Columns (width, shortPanel).momentaryBar();
    ASSERT_FLOAT_EQ (bar.getHeight(), 68.0f);
    const int x = (int) bar.getCentreX();
    const int bottom = (int) bar.getBottom();

    PaintedPanel silent (width, shortPanel);
    const auto alertOnWell = juce::Colour (0xaaff4444).withAlpha (1.0f).interpolatedWith (meterWell, 1.0f - 0xaa / 255.0f);
    const auto goldOnWell = juce::Colour (0xffffd700).interpolatedWith (meterWell, 0.4f);

    EXPECT_TRUE (near (silent.at (x, bottom - 45), alertOnWell, 3)) << "-14 line 45 px above the bottom: " << silent.at (x, bottom - 45).toString();
    EXPECT_TRUE (near (silent.at (x, bottom - 36), goldOnWell, 3)) << "-23 line 36 px above the bottom: " << silent.at (x, bottom - 36).toString();

    for (int row : { bottom - 46, bottom - 44, bottom - 37, bottom - 35, bottom - 20 })
        EXPECT_EQ (silent.at (x, row), meterWell) << "row " << bottom - row << " above the bottom";
}

TEST (MeterViewPainting, HistoryCurvesFillThePlotFromTheRight)
{
    const auto graph = Columns (width, height).graph;
    const juce::Rectangle<float> plot (graph.getX() + 28.0f, graph.getY(), graph.getWidth() - 28.0f, graph.getHeight() - 14.0f);
    const int momentaryRow = (int) (plot.getBottom() - plot.getHeight() * (38.0f / 48.0f));   // -10 LUFS

    auto momentaryAt = [&] (const PaintedPanel& p, float fraction)
    {
        const int x = (int) (plot.getX() + fraction * plot.getWidth());
        int yellow = 0;
        for (int y = momentaryRow - 3; y <= momentaryRow + 3; ++y)
        {
            auto c = p.at (x, y);
            yellow += (c.getRed() > 150 && c.getGreen() > 120 && c.getBlue() < 100) ? 1 : 0;
        }
        return yellow > 0;
    };
    auto constantLoudness = [] (LoudnessEngine& e) { e.momentary = -10.0; e.shortTerm = -30.0; e.integrated = -40.0; };

    PaintedPanel half (width, height, constantLoudness, 150 * 3);
    ASSERT_EQ (half.panel.getHistoryCount(), 150);
    EXPECT_FALSE (momentaryAt (half, 0.02f));
    EXPECT_FALSE (momentaryAt (half, 0.45f));
    EXPECT_TRUE (momentaryAt (half, 0.55f));
    EXPECT_TRUE (momentaryAt (half, 0.98f));

    PaintedPanel full (width, height, constantLoudness, 300 * 3);
    EXPECT_TRUE (momentaryAt (full, 0.01f));
    EXPECT_TRUE (momentaryAt (full, 0.5f));

    PaintedPanel longer (width, height, constantLoudness, 400 * 3);
    EXPECT_TRUE (momentaryAt (longer, 0.01f));
    EXPECT_TRUE (momentaryAt (longer, 0.98f));
    EXPECT_FALSE (momentaryAt (longer, 0.999f)) << "the newest point sits 1/300 of the plot from its right edge";
}

TEST (MeterViewPainting, GraphTooSmallShowsOnlyItsBackground)
{
    // Width 318 leaves a 30 px wide graph, height 87 a 17 px high one; 330 and 90 leave room.
    struct Case { int width, height; bool drawsScale; };
    const Case cases[] = { { 318, 300, false }, { 330, 300, true }, { 900, 87, false }, { 900, 90, true } };

    for (const auto& c : cases)
    {
        PaintedPanel painted (c.width, c.height, [] (LoudnessEngine& e) { e.momentary = -20.0; }, 30);
        const auto graph = Columns (c.width, c.height).graph;
        const auto inside = graph.reduced (2.0f).getSmallestIntegerContainer().reduced (1);
        ASSERT_FALSE (inside.isEmpty());

        const int wellPixels = painted.countNear (inside, meterWell, 0);
        const int all = inside.getWidth() * inside.getHeight();

        if (c.drawsScale)
            EXPECT_LT (wellPixels, all) << c.width << "x" << c.height;
        else
            EXPECT_EQ (wellPixels, all) << c.width << "x" << c.height;
    }
}

TEST (MeterViewPainting, PanelWithoutEngineShowsAnEmptyGraph)
{
    MeterViewComponent panel;
    panel.setBounds (0, 0, width, height);
    auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    const auto inside = Columns (width, height).graph.reduced (3.0f).getSmallestIntegerContainer().reduced (1);

    for (int y = inside.getY(); y < inside.getBottom(); y += 3)
        for (int x = inside.getX(); x < inside.getRight(); x += 3)
            ASSERT_EQ (image.getPixelAt (x, y), meterWell) << x << "," << y;
}
