/*
 * Paints a MeterViewComponent into images and checks pixel colours at places worked out from its
 * layout. PaintedPanel puts readings on a FedSource's engine, attaches the panel, ticks its timer
 * a chosen number of times on a clock it advances itself, then takes a snapshot. Columns
 * recomputes the panel's float geometry, so tests can find value boxes, marks, bars and the graph
 * plot without asking the panel. The tests cover readout colours and marks per target preset, how
 * bar fills are split, marker positions, how the history graph fills, dropping the graph when it
 * has no room, colour contrast, and whether painting only the requested repaint regions keeps the
 * meters current.
 */
#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/EngineReadings.h"
#include "support/FedSource.h"
#include "support/Signals.h"
#include "ui/MeterViewComponent.h"
#include "ui/TargetColours.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace
{
    using Preset = LoudnessTarget::Preset;

    // Colours the panel is expected to paint, compared exactly or through near; the tests use
    // meterWell as the empty inside of bars and graph, and panelFace only as the background in the
    // contrast test.
    const juce::Colour levelGreen  { 0xff44dd44 };
    const juce::Colour darkGreen   { 0xff22aa66 };
    const juce::Colour amber       { 0xffffaa33 };
    const juce::Colour alertRed    { 0xffff4444 };
    const juce::Colour neutral     { 0xffccddee };
    const juce::Colour meterWell   { 0xff0a0a1a };
    const juce::Colour panelFace   { 0xff16213e };
    const juce::Colour gold        { 0xffffd700 };

    // Compares red, green and blue separately and ignores alpha; a tolerance of 0 demands an exact
    // RGB match.
    bool near (juce::Colour a, juce::Colour b, int tolerance = 24)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance
            && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    /** The panel's columns as its paint lays them out, in float pixels, for a panel with its
        graph: a strip for the health badge lies over the readouts and the graph. */
    struct Columns
    {
        // Each field is the inner rectangle of its column once the paint's insets are applied; at
        // 900 x 360 they are bars (66, 62, 171.92 x 290), readouts (247.92, 82, 152 x 270) and
        // graph (407.92, 82, 484.08 x 270).
        juce::Rectangle<float> bars, readouts, graph;

        // Trimmed from the top of both the readouts and the graph, so both start 20 px below the
        // bars.
        static constexpr float healthStrip = 20.0f;

        // The content area leaves 4 px on the left and right, 58 px at the top and 4 px at the
        // bottom. Its first 56 px are the sample-peak column, and 22 % of the rest goes to the
        // loudness bars. At 900 x 360 that is 892 - 56 = 836 px, giving a bar column 183.92 wide,
        // a 160 px readout column and 492.08 px left for the graph.
        Columns (int width, int height)
        {
            juce::Rectangle<float> content (4.0f, 58.0f, (float) width - 8.0f, (float) height - 62.0f);
            content.removeFromLeft (56.0f);
            auto barColumn = content.removeFromLeft (content.getWidth() * 0.22f);
            bars = barColumn.reduced (6.0f, 4.0f);
            readouts = content.removeFromLeft (160.0f).withTrimmedTop (healthStrip).reduced (4.0f);
            graph = content.withTrimmedTop (healthStrip).reduced (4.0f);
        }

        /** The momentary bar (left of the two), without its caption strip and gap. */
        juce::Rectangle<float> momentaryBar() const
        {
            // The 12 px added back undoes the 6 px reduction on each side, and the 18 px is taken
            // as the gap between the two bars: (171.92 + 12 - 18) / 2 = 82.96 at width 900.
            // Removing the 20 px caption strip leaves a bar 270 px high at height 360, and 68 px
            // at height 158.
            const float width = (bars.getWidth() + 12.0f - 18.0f) / 2.0f;
            return bars.withWidth (width).withTrimmedBottom (20.0f);
        }

        /** The value box of a readout row (0 = "M" ... 6 = "TP"). */
        juce::Rectangle<int> valueBox (int row) const
        {
            // An 80 px box whose right edge is the anchor, so the value text ends at the same x on
            // every row; at width 900 the anchor is 247.92 + 28 + 62 - 8 = 329.92.
            return juce::Rectangle<float> (anchor() - 80.0f, rowTop (row), 80.0f, rowHeight()).getSmallestIntegerContainer();
        }

        /** Right of a readout row's value: its unit and any mark ("LOW", "OVER", ...). */
        juce::Rectangle<int> markBox (int row) const
        {
            // Starts 3 px right of the anchor and runs to the readouts' right edge, which is where
            // the unit and any mark such as "LOW" or "OVER" are drawn.
            return juce::Rectangle<float> (anchor() + 3.0f, rowTop (row), readouts.getRight() - anchor() - 3.0f, rowHeight())
                       .getSmallestIntegerContainer();
        }

        /** The plot of the history graph, without its scale and time strips. */
        juce::Rectangle<float> plot() const
        {
            // 28 px on the left hold the scale and 14 px at the bottom hold the time strip; at 900
            // x 360 the plot is 456.08 x 256 starting at (435.92, 82).
            return { graph.getX() + 28.0f, graph.getY(), graph.getWidth() - 28.0f, graph.getHeight() - 14.0f };
        }

        /** The left of the two sample-peak bars, without the captions. */
        juce::Rectangle<float> leftPeakBar (int height) const
        {
            // Does not depend on the width: x 11 with 30 % of the 42 px peak column, from y 62
            // down to 28 px above the panel's bottom, which is 270 px high at height 360 and 68 px
            // at height 158.
            return { 11.0f, 62.0f, 42.0f * 0.3f, (float) height - 90.0f };
        }

    private:
        // The seven readout rows share the readout column's height equally, about 38.57 px each at
        // height 360.
        float rowHeight() const         { return readouts.getHeight() / 7.0f; }
        float rowTop (int row) const    { return readouts.getY() + rowHeight() * (float) row; }
        // 28 px on the left hold the row label, the anchor sits 8 px left of the centre of the
        // remaining width, and valueBox and markBox meet there.
        float anchor() const            { return readouts.getX() + 28.0f + (readouts.getWidth() - 28.0f) / 2.0f - 8.0f; }
    };

    /** A panel at a chosen size with chosen readings (copied from its engine by one tick). */
    struct PaintedPanel
    {
        // The readings go onto the engine before the panel is attached, so the first timerCallback
        // already copies them. Targets are set before sizing, so the snapshot is painted against
        // the chosen preset.
        PaintedPanel (int width, int height, std::function<void (LoudnessEngine&)> setReadings = {},
                      int historyTicks = 1, Preset target = LoudnessTarget::defaultPreset)
        {
            if (setReadings)
                setReadings (engine);

            panel.setTarget (target);
            // The lambda captures this and advances this object's nowMs on each call; tests ask
            // for N history points by passing N * 3 ticks, and a later test checks that 150 * 3
            // ticks gives a history count of 150.
            panel.setClock ([this] { return nowMs += 100.0 / 3.0; });   // a point every three ticks
            panel.setSource (&source);
            panel.setBounds (0, 0, width, height);

            // Each tick calls timerCallback directly, without a running timer, so the number of
            // updates is exactly historyTicks.
            for (int i = 0; i < historyTicks; ++i)
                panel.timerCallback();

            // Snapshot at scale 1.0, so image pixels map one to one onto the component coordinates
            // used by Columns.
            image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
        }

        juce::Colour at (int x, int y) const   { return image.getPixelAt (x, y); }

        // Counts pixels in the area that are near the colour; the tests treat more than 10 as
        // "drawn in that colour" and 0 as "not drawn in it at all".
        int countNear (juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24) const
        {
            int count = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    count += near (at (x, y), colour, tolerance) ? 1 : 0;
            return count;
        }

        // Exact colour equality over the area, returning at the first differing pixel; used to
        // tell whether two readings render the same text.
        bool sameRegion (const PaintedPanel& other, juce::Rectangle<int> area) const
        {
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (at (x, y) != other.at (x, y))
                        return false;
            return true;
        }

        // Members are initialised in declaration order, and engine binds to source's engine, so
        // source has to stay declared first.
        testsupport::FedSource source;

        LoudnessEngine& engine = source.getEngine();
        MeterViewComponent panel;
        juce::Image image;
        double nowMs = 0.0;
    };

    // The default panel size, well above the 423 x 216 from which the layout keeps its graph.
    constexpr int width = 900, height = 360;

    /** The sample magnitude of a peak level, as the engine's peaks are raised to. */
    float gainOf (double dbfs)   { return (float) testsignals::amplitudeOf (dbfs); }
}

namespace
{
    // Values 0 to 6 are both valueBox row indices and indices into the pointer-to-member array in
    // withReading, so the order here must match that array and the painted row order.
    enum ReadoutRow { mRow, mPkRow, sRow, sPkRow, iRow, lraRow, tpRow };   // top to bottom

    // Returns a setter for PaintedPanel that writes one reading and leaves all the others unset.
    std::function<void (LoudnessEngine&)> withReading (int row, double value)
    {
        return [row, value] (LoudnessEngine& e)
        {
            // Pointers to the optional members of LoudnessReadings, in the same top-to-bottom
            // order as ReadoutRow.
            std::optional<double> LoudnessReadings::* readings[] = {
                &LoudnessReadings::momentary, &LoudnessReadings::maxMomentary, &LoudnessReadings::shortTerm,
                &LoudnessReadings::maxShortTerm, &LoudnessReadings::integrated, &LoudnessReadings::loudnessRange,
                &LoudnessReadings::truePeak };
            showReading (e, readings[row], value);
        };
    }
}

TEST (MeterViewPainting, ReadoutColoursAndMarksFollowThePanelsTarget)
{
    // Within the band green, under it amber ("LOW"), over it red ("HIGH"); momentary and
    // short-term have the band widened by 7 and 4 LU. Peaks: amber ("NEAR") within 1 dB under
    // the limit, red ("OVER") over it. Loudness range and "-inf" are not judged.
    struct Case { Preset target; int row; double value; juce::Colour expected; bool marked; };
    // Short names that keep the case table readable.
    const auto ebu = Preset::ebuR128, atsc = Preset::atscA85, streaming = Preset::streaming, music = Preset::music;
    // Each pair straddles a band edge or a peak threshold by 0.1. For EBU R 128 the table puts
    // integrated within -24 .. -22, momentary within -31 .. -15, short-term within -28 .. -18, and
    // true peak amber from -2.0 and red from -0.9. For ATSC it puts integrated within -26 .. -22
    // and true peak amber from -3.0; for streaming, integrated within -17 .. -15; for music,
    // integrated within -15 .. -13.
    const Case cases[] = {
        { ebu, iRow, -22.0, levelGreen, false }, { ebu, iRow, -21.9, alertRed, true },
        { ebu, iRow, -24.0, levelGreen, false }, { ebu, iRow, -24.1, amber, true },
        { ebu, mRow, -15.0, levelGreen, false }, { ebu, mRow, -14.9, alertRed, true },
        { ebu, mRow, -31.0, levelGreen, false }, { ebu, mRow, -31.1, amber, true },
        { ebu, mPkRow, -15.0, levelGreen, false }, { ebu, mPkRow, -14.9, alertRed, true },
        { ebu, sRow, -18.0, levelGreen, false }, { ebu, sRow, -17.9, alertRed, true },
        { ebu, sRow, -28.0, levelGreen, false }, { ebu, sRow, -28.1, amber, true },
        { ebu, sPkRow, -18.0, levelGreen, false }, { ebu, sPkRow, -17.9, alertRed, true },
        { ebu, tpRow, -2.1, levelGreen, false }, { ebu, tpRow, -2.0, amber, true },
        { ebu, tpRow, -1.0, amber, true },       { ebu, tpRow, -0.9, alertRed, true },
        { ebu, lraRow, 5.0, neutral, false },    { ebu, lraRow, 30.0, neutral, false },
        { ebu, iRow, -70.0, neutral, false },
        { atsc, iRow, -22.0, levelGreen, false }, { atsc, iRow, -21.9, alertRed, true },
        { atsc, iRow, -26.0, levelGreen, false }, { atsc, iRow, -26.1, amber, true },
        { atsc, sRow, -18.0, levelGreen, false }, { atsc, sRow, -17.9, alertRed, true },
        { atsc, mRow, -15.0, levelGreen, false }, { atsc, mRow, -14.9, alertRed, true },
        { atsc, tpRow, -3.1, levelGreen, false }, { atsc, tpRow, -3.0, amber, true },
        { atsc, tpRow, -2.0, amber, true },       { atsc, tpRow, -1.9, alertRed, true },
        { streaming, iRow, -15.0, levelGreen, false }, { streaming, iRow, -14.9, alertRed, true },
        { streaming, iRow, -17.0, levelGreen, false }, { streaming, iRow, -17.1, amber, true },
        { music, iRow, -13.0, levelGreen, false }, { music, iRow, -12.9, alertRed, true },
        { music, iRow, -15.0, levelGreen, false }, { music, iRow, -15.1, amber, true },
        { music, tpRow, -1.0, amber, true },       { music, tpRow, -0.9, alertRed, true },
    };
    // Every colour a value can take; a value box must show its expected colour and none of the
    // other three.
    const juce::Colour all[] = { levelGreen, amber, alertRed, neutral };
    const Columns columns (width, height);

    for (const auto& c : cases)
    {
        // A fresh panel for each case with one tick, so no earlier case's readings or history leak
        // into it.
        PaintedPanel painted (width, height, withReading (c.row, c.value), 1, c.target);
        const auto what = juce::String (LoudnessTarget::of (c.target).name) + ", row " + juce::String (c.row)
                          + ", " + juce::String (c.value, 1);

        for (auto colour : all)
        {
            // Strict on both sides: more than 10 pixels in the expected colour, and not a single
            // pixel in any other judged colour.
            const int count = painted.countNear (columns.valueBox (c.row), colour);
            if (colour == c.expected)
                EXPECT_GT (count, 10) << what;
            else
                EXPECT_EQ (count, 0) << what << " drawn partly in " << colour.toDisplayString (false);
        }

        // The mark, when there is one, shares the value's colour, so the same colour is counted in
        // the box to the right; unmarked rows must have no pixel of that colour there.
        const int markInk = painted.countNear (columns.markBox (c.row), c.expected);
        if (c.marked)
            EXPECT_GT (markInk, 10) << what << " has a mark beside its unit";
        else
            EXPECT_EQ (markInk, 0) << what << " has no mark";
    }
}

TEST (MeterViewPainting, NormalProgrammeShowsNoRedOnEbuAndIsLowForStreaming)
{
    // -23 LUFS with a loudness range of 5 LU and a true peak of -6 dBTP, for 30 seconds.
    auto programme = [] (LoudnessEngine& e)
    {
        // Every loudness value is near -23 and within the EBU bands used by the first test, and
        // the maximums stay below the momentary and short-term band tops of -15 and -18.
        LoudnessReadings r;
        r.momentary = -23.0; r.shortTerm = -22.5; r.integrated = -23.0; r.loudnessRange = 5.0;
        r.truePeak = -6.0; r.maxMomentary = -17.0; r.maxShortTerm = -20.0;
        e.setReadingsForTesting (r);
        // Sample peaks of -6.5 and -7.0 dBFS stay far below EBU's amber zone, which starts at -2.
        e.samplePeakLeft.raiseTo (gainOf (-6.5)); e.samplePeakRight.raiseTo (gainOf (-7.0));
    };
    // A broad red test that also catches darker or blended reds, not only alertRed itself (255,
    // 68, 68).
    auto reddish = [] (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 110 && c.getBlue() < 110; };

    // 900 ticks give 300 history points, so the graph is full while the whole image is scanned for
    // red.
    PaintedPanel ebu (width, height, programme, 300 * 3, Preset::ebuR128);
    int red = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            red += reddish (ebu.at (x, y)) ? 1 : 0;
    EXPECT_EQ (red, 0) << "pixels in red";

    const Columns columns (width, height);
    // One tick is enough here, because only the readouts are checked.
    PaintedPanel streaming (width, height, programme, 1, Preset::streaming);
    // -23 lies below streaming's integrated band of -17 .. -15 from the first test, so it reads
    // amber and is marked.
    EXPECT_GT (streaming.countNear (columns.valueBox (iRow), amber), 10) << "integrated loudness is below -16";
    EXPECT_GT (streaming.countNear (columns.markBox (iRow), amber), 10) << "and marked so";
    EXPECT_GT (streaming.countNear (columns.valueBox (tpRow), levelGreen), 10) << "the true peak is fine";
}

TEST (MeterViewPainting, SilenceReadsMinusInfinity)
{
    const Columns columns (width, height);
    // Row 0 is the momentary value box.
    const auto box = columns.valueBox (0);
    auto withMomentary = [] (double v) { return [v] (LoudnessEngine& e) { showReading (e, &LoudnessReadings::momentary, v); }; };

    // -70 is the floor; -69.0 and -72.5 have to render exactly like it, while -68.9 has to show a
    // number.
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
        // Scans column by column from the left and returns the first column holding ink; if no
        // column does, it returns the box's right edge.
        for (int x = box.getX(); x < box.getRight(); ++x)
            for (int y = box.getY(); y < box.getBottom(); ++y)
                if (near (p.at (x, y), neutral, 60) || near (p.at (x, y), amber, 60))   // "-inf", and -68.9 under the target
                    return x;
        return box.getRight();
    };
    // The number's ink has to start more than 8 px further left than the ink of "-inf".
    EXPECT_LT (leftmostInk (at689) + 8, leftmostInk (floor));
    // Proves that "-inf" drew ink at all, so the comparison above cannot pass on an empty box.
    EXPECT_LT (leftmostInk (floor), box.getRight());
}

TEST (MeterViewPainting, LoudnessBarTurnsRedAboveTheTargetsBand)
{
    // EBU R 128: the momentary bar is red above -23 + 1 + 7 = -15 LUFS.
    const auto bar = Columns (width, height).momentaryBar();
    const int x = (int) bar.getCentreX();
    const float bottom = bar.getBottom();
    // Maps a level onto the bar's -59 .. +9 dB scale, 68 dB over the bar height. At 900 x 360 the
    // bottom is 332 and the height is 270, so -15 gives 332 - 270 * 44/68 ≈ 157.3, and -13 gives ≈
    // 149.4, rounded up to 150 for the top of the fill.
    auto rowOf = [&] (double level) { return bottom - bar.getHeight() * (float) ((level + 59.0) / 68.0); };
    const int alertRow = (int) rowOf (-15.0);
    const int fillTop = (int) std::ceil (rowOf (-13.0));

    PaintedPanel split (width, height, [] (LoudnessEngine& e) { showReading (e, &LoudnessReadings::momentary, -13.0); });
    // At -13 the fill is split: plain green below the -15 band top and plain red between the band
    // top and the fill top, each checked 3 px from the boundary.
    EXPECT_EQ (split.at (x, (int) bottom - 3), levelGreen) << "below the band's top";
    EXPECT_EQ (split.at (x, alertRow + 3), levelGreen);
    EXPECT_EQ (split.at (x, alertRow - 3), alertRed) << "above the band's top";
    EXPECT_EQ (split.at (x, fillTop + 1), alertRed);
    EXPECT_EQ (split.at (x, fillTop - 3), meterWell) << "above the fill";

    // A fill that reaches exactly the band top has no red in it; that part is a gradient from
    // levelGreen at the top to darkGreen at the bottom.
    PaintedPanel gradient (width, height, [] (LoudnessEngine& e) { showReading (e, &LoudnessReadings::momentary, -15.0); });
    const int top = (int) std::ceil (rowOf (-15.0));
    EXPECT_TRUE (near (gradient.at (x, top + 2), levelGreen, 8)) << "gradient starts green at the top";
    EXPECT_TRUE (near (gradient.at (x, (int) bottom - 2), darkGreen, 8)) << "and ends dark green at the bottom";
    // No pixel of the bar may be within 10 of alertRed.
    EXPECT_EQ (gradient.countNear (bar.getSmallestIntegerContainer(), alertRed, 10), 0);

    // The same -13 under the music preset lies below its momentary band top, -13 + 7 = -6, so no
    // red appears.
    PaintedPanel music (width, height, [] (LoudnessEngine& e) { showReading (e, &LoudnessReadings::momentary, -13.0); }, 1, Preset::music);
    EXPECT_EQ (music.countNear (bar.getSmallestIntegerContainer(), alertRed, 10), 0) << "-13 is within Music -14's band";

    // -59 is the bottom of the scale, so nothing is filled.
    PaintedPanel empty (width, height, [] (LoudnessEngine& e) { showReading (e, &LoudnessReadings::momentary, -59.0); });
    EXPECT_EQ (empty.at (x, (int) bottom - 2), meterWell) << "-59 leaves the bar empty";

    // Values above the +9 top of the scale fill to the top and no further.
    PaintedPanel full (width, height, [] (LoudnessEngine& e) { showReading (e, &LoudnessReadings::momentary, 12.0); });
    EXPECT_EQ (full.at (x, (int) bar.getY() + 3), alertRed) << "+9 and above fill it to the top";
}

TEST (MeterViewPainting, PeakBarIsAmberNearAndRedOverTheLimit)
{
    // EBU R 128: amber from -2 to -1 dBTP, red above -1.
    const auto bar = Columns (width, height).leftPeakBar (height);
    const int x = (int) bar.getCentreX();
    // The same -59 .. +9 mapping as the loudness bar, truncated to a pixel row of the left peak
    // bar.
    auto rowOf = [&] (double level) { return (int) (bar.getBottom() - bar.getHeight() * (float) ((level + 59.0) / 68.0)); };

    // A 0 dBFS peak fills through all three zones: green below -2, amber from -2 to -1, red above
    // -1.
    PaintedPanel over (width, height, [] (LoudnessEngine& e) { e.samplePeakLeft.raiseTo (gainOf (0.0)); });
    EXPECT_EQ (over.at (x, rowOf (-10.0)), levelGreen);
    EXPECT_EQ (over.at (x, rowOf (-1.5)), amber);
    EXPECT_EQ (over.at (x, rowOf (-0.5)), alertRed);

    // This local named near hides the helper function for the rest of the test; -1.2 lies in the
    // amber zone and must produce no red.
    PaintedPanel near (width, height, [] (LoudnessEngine& e) { e.samplePeakLeft.raiseTo (gainOf (-1.2)); });
    EXPECT_EQ (near.at (x, rowOf (-1.7)), amber);
    EXPECT_EQ (near.countNear (bar.getSmallestIntegerContainer(), alertRed, 10), 0);

    // -2.5 lies below the amber zone, so the bar is all green.
    PaintedPanel clear (width, height, [] (LoudnessEngine& e) { e.samplePeakLeft.raiseTo (gainOf (-2.5)); });
    EXPECT_EQ (clear.countNear (bar.getSmallestIntegerContainer(), amber, 10), 0);
    EXPECT_EQ (clear.countNear (bar.getSmallestIntegerContainer(), alertRed, 10), 0);
}

TEST (MeterViewPainting, MarkersFollowTheTarget)
{
    // Height 158 leaves the loudness and peak bars exactly 68 px high: 1 px per dB.
    constexpr int shortPanel = 158;
    const Columns columns (width, shortPanel);
    const auto bar = columns.momentaryBar();
    const auto peakBar = columns.leftPeakBar (shortPanel);
    // If the layout changed, the row offsets below would no longer be whole dB, so the test stops
    // here.
    ASSERT_FLOAT_EQ (bar.getHeight(), 68.0f);
    ASSERT_FLOAT_EQ (peakBar.getHeight(), 68.0f);
    // Rows are counted upward from each bar's bottom, so row r stands for -59 + r dB; for example
    // EBU's -23 target is row 36 and its -1 dBTP limit is row 58.
    const int x = (int) bar.getCentreX(), bottom = (int) bar.getBottom();
    const int peakX = (int) peakBar.getCentreX(), peakBottom = (int) peakBar.getBottom();

    // The band is a light gold tint over the well, the target line a stronger tint over the band,
    // and the peak limit line the same strength over the bare well.
    const auto band = meterWell.interpolatedWith (gold, 0.18f);
    const auto line = band.interpolatedWith (gold, 0.6f);
    const auto limitLine = meterWell.interpolatedWith (gold, 0.6f);

    // Rows above the bar's bottom: the target's line, the band's highest and lowest rows, the peak limit.
    struct Case { Preset target; int targetRow, bandTop, bandBottom, limitRow; };
    // Streaming's -16 target sits at row 43 and ATSC's -24 at row 35 with a band from 34 to 37;
    // ATSC's limit row 57 is -2 dBTP.
    const Case cases[] = { { Preset::ebuR128, 36, 37, 36, 58 }, { Preset::streaming, 43, 44, 43, 58 },
                           { Preset::atscA85, 35, 37, 34, 57 } };

    for (const auto& c : cases)
    {
        PaintedPanel silent (width, shortPanel, {}, 1, c.target);
        const auto name = LoudnessTarget::of (c.target).name;

        // Every row from the band's bottom to its top inclusive is band colour, except the
        // target's own row, which is line colour.
        for (int row = c.bandBottom; row <= c.bandTop; ++row)
            EXPECT_TRUE (near (silent.at (x, bottom - row), row == c.targetRow ? line : band, 3))
                << name << ": row " << row << (row == c.targetRow ? " is the target line" : " is in the band");

        // The rows just outside the band, and two rows far from it, have to be bare well.
        for (int row : { c.bandTop + 1, c.bandBottom - 1, 20, 50 })
            EXPECT_EQ (silent.at (x, bottom - row), meterWell) << name << ": row " << row << " above the bottom";

        EXPECT_TRUE (near (silent.at (peakX, peakBottom - c.limitRow), limitLine, 3)) << name << ": true-peak limit";
        // Two rows above the limit line is bare well again, so the line is thinner than 2 px.
        EXPECT_EQ (silent.at (peakX, peakBottom - c.limitRow + 2), meterWell) << name;
    }

    // The graph's dashed line lies at the target: 25/48 of the plot above its bottom for -23, 32/48 for -16.
    const auto plot = Columns (width, height).plot();
    auto dashedLineAt = [&] (const PaintedPanel& p, double level)
    {
        // The graph's scale runs from -48 at the plot's bottom to 0 at its top, so -23 is 25/48 of
        // the height and -16 is 32/48.
        const int row = (int) (plot.getBottom() - plot.getHeight() * (float) ((level + 48.0) / 48.0));
        int goldPixels = 0;
        // Samples the first 38 columns over three rows around the level and counts pixels whose
        // red clearly exceeds their blue; at least 10 such pixels are needed, so the gaps between
        // dashes do not matter.
        for (int px = (int) plot.getX() + 2; px < (int) plot.getX() + 40; ++px)
            for (int y = row - 1; y <= row + 1; ++y)
            {
                const auto c = p.at (px, y);
                goldPixels += (c.getRed() > 60 && c.getRed() > c.getBlue() + 40) ? 1 : 0;
            }
        return goldPixels >= 10;
    };

    PaintedPanel ebu (width, height, {}, 1, Preset::ebuR128);
    PaintedPanel streaming (width, height, {}, 1, Preset::streaming);
    EXPECT_TRUE (dashedLineAt (ebu, -23.0));
    EXPECT_FALSE (dashedLineAt (ebu, -16.0));
    EXPECT_TRUE (dashedLineAt (streaming, -16.0));
    EXPECT_FALSE (dashedLineAt (streaming, -23.0));
}

TEST (MeterViewPainting, HistoryCurvesFillThePlotFromTheRight)
{
    const auto plot = Columns (width, height).plot();
    // With the plot's -48 .. 0 scale, -10 LUFS is 38/48 of the height above the bottom.
    const int momentaryRow = (int) (plot.getBottom() - plot.getHeight() * (38.0f / 48.0f));   // -10 LUFS

    // Looks for yellowish ink in the seven rows around the -10 row, at a fraction of the plot's
    // width.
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
    // Only the momentary curve comes near -10; short-term at -30 and integrated at -40 lie far
    // from the rows sampled.
    auto constantLoudness = [] (LoudnessEngine& e)
    {
        LoudnessReadings r;
        r.momentary = -10.0; r.shortTerm = -30.0; r.integrated = -40.0;
        e.setReadingsForTesting (r);
    };

    // 150 points fill the right half of a plot that holds 300 points, so columns at 2 % and 45 %
    // are empty and columns at 55 % and 98 % are drawn.
    PaintedPanel half (width, height, constantLoudness, 150 * 3);
    ASSERT_EQ (half.panel.getHistoryCount(), 150);
    EXPECT_FALSE (momentaryAt (half, 0.02f));
    EXPECT_FALSE (momentaryAt (half, 0.45f));
    EXPECT_TRUE (momentaryAt (half, 0.55f));
    EXPECT_TRUE (momentaryAt (half, 0.98f));

    // 300 points reach the left edge.
    PaintedPanel full (width, height, constantLoudness, 300 * 3);
    EXPECT_TRUE (momentaryAt (full, 0.01f));
    EXPECT_TRUE (momentaryAt (full, 0.5f));

    // With 400 points the oldest no longer fit, and the curve still spans the plot.
    PaintedPanel longer (width, height, constantLoudness, 400 * 3);
    EXPECT_TRUE (momentaryAt (longer, 0.01f));
    EXPECT_TRUE (momentaryAt (longer, 0.98f));
    EXPECT_FALSE (momentaryAt (longer, 0.999f)) << "the newest point sits 1/300 of the plot from its right edge";
}

TEST (MeterViewPainting, AGraphWithoutRoomIsLeftOutAndTheReadoutsTakeItsPlace)
{
    // The graph needs 120 x 120 px beside the readouts: from 423 px wide, and from 216 px high,
    // where the seven readout rows have room under the health strip too. Without it, the
    // readouts reach the right edge.
    struct Case { int width, height; bool hasGraph; };
    // Each pair straddles one threshold: the width at 422/423, the height at 215/216.
    const Case cases[] = { { 422, 300, false }, { 423, 300, true }, { 900, 215, false }, { 900, 216, true } };

    for (const auto& c : cases)
    {
        // 30 ticks with momentary at -20, so a graph that is present has something to draw.
        PaintedPanel painted (c.width, c.height, [] (LoudnessEngine& e) { showReading (e, &LoudnessReadings::momentary, -20.0); }, 30);
        // Uses the panel's own layout rather than Columns, whose arithmetic assumes a graph.
        const auto& layout = painted.panel.getLayout();
        EXPECT_EQ (layout.hasGraph, c.hasGraph) << c.width << "x" << c.height;

        // The bottom readout row, the true-peak row.
        const auto lastRow = layout.readoutRows[PanelLayout::readoutRowCount - 1];

        if (c.hasGraph)
            EXPECT_EQ (painted.countNear (layout.graph.reduced (30.0f).getSmallestIntegerContainer(), meterWell, 0) > 0, true);
        else
            EXPECT_GT (lastRow.getRight(), (float) c.width - 20.0f) << c.width << "x" << c.height;
    }
}

TEST (MeterViewPainting, PanelWithoutEngineShowsAnEmptyGraph)
{
    // No source is set and the timer never ticks, so the panel paints with no readings at all.
    MeterViewComponent panel;
    panel.setBounds (0, 0, width, height);
    auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
    // Pulled in from the graph's edges so that only its inside is sampled.
    const auto inside = Columns (width, height).graph.reduced (3.0f).getSmallestIntegerContainer().reduced (1);

    // Samples every third pixel in each direction; ASSERT stops at the first wrong pixel instead
    // of reporting thousands.
    for (int y = inside.getY(); y < inside.getBottom(); y += 3)
        for (int x = inside.getX(); x < inside.getRight(); x += 3)
            ASSERT_EQ (image.getPixelAt (x, y), meterWell) << x << "," << y;
}

TEST (MeterViewPainting, EveryMeaningIsReadableOnThePanel)
{
    // WCAG contrast of each value colour against the panel's face: 4.5:1 at least.
    auto luminance = [] (juce::Colour c)
    {
        // The sRGB channel linearisation used by WCAG, with its 0.03928 threshold.
        auto linear = [] (juce::uint8 v)
        {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        // WCAG relative luminance from the linear channels.
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    };

    using Meaning = LoudnessTarget::Meaning;

    for (auto meaning : { Meaning::unjudged, Meaning::below, Meaning::within, Meaning::above, Meaning::nearLimit, Meaning::overLimit })
    {
        // WCAG contrast ratio, with the value colour's luminance in the numerator and the panel
        // face's in the denominator.
        const double contrast = (luminance (TargetColours::colourOf (meaning)) + 0.05) / (luminance (panelFace) + 0.05);
        // The enum is printed as an int to name the failing meaning.
        EXPECT_GE (contrast, 4.5) << (int) meaning;
    }
}

namespace
{
    /** Collects the regions a panel asks to have repainted, as a window does until it paints. */
    struct RepaintRecorder : juce::CachedComponentImage
    {
        // Installed as a panel's cached image, so the panel's repaint requests arrive here as
        // invalidate or invalidateAll. Each area is collected in dirty until the test clears it
        // after a paint; paint itself draws nothing.
        explicit RepaintRecorder (juce::Component& c) : component (c) {}

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override                               { dirty.add (component.getLocalBounds()); return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { dirty.add (area); return false; }
        void releaseResources() override {}

        juce::Component& component;
        juce::RectangleList<int> dirty;
    };

    // Compares the two images byte for byte, one row of the area at a time, starting at the area's
    // left edge and covering its width times the first image's pixel stride.
    bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);

        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (std::memcmp (first.getPixelPointer (area.getX(), y), second.getPixelPointer (area.getX(), y),
                             (size_t) (area.getWidth() * first.pixelStride)) != 0)
                return false;

        return true;
    }
}

TEST (MeterViewPainting, DriftingReadingsAreShownWithinOneRepaint)
{
    // Every reading moves 0.03 a tick, too little for the previous tick to notice. One panel is
    // painted as a window paints it, only where it asked to be repainted; a twin fed the same
    // readings is painted whole every tick. After every tick the first one's meters must look
    // like the twin's now or one tick ago (repaints come at most every second tick): no
    // readout, bar or peak line may stay behind.
    struct Case { const char* name; double step; };
    // ±0.03 per tick over 300 ticks moves every reading by 9 dB.
    const Case cases[] = { { "rising", 0.03 }, { "falling", -0.03 } };
    constexpr int ticks = 300;

    const Columns columns (width, height);
    // Starts at the content's left edge and is readouts.getRight() px wide, so it covers the peak
    // bars, loudness bars and readouts but not the graph plot.
    const auto meters = juce::Rectangle<float> (4.0f, 58.0f, columns.readouts.getRight(), (float) height - 62.0f)
                            .getSmallestIntegerContainer();

    for (const auto& c : cases)
    {
        // Both panels read this one clock, so they see the same time on every tick.
        double nowMs = 0.0;
        testsupport::FedSource sources[2];
        MeterViewComponent panels[2];   // the window's panel, and its twin painted whole
        // setCachedComponentImage hands ownership of the recorder to panels[0], which deletes it.
        auto* recorder = new RepaintRecorder (panels[0]);
        panels[0].setCachedComponentImage (recorder);

        for (int i = 0; i < 2; ++i)
        {
            // The engine is prepared because the peak frames below go through analyseBlock.
            sources[i].getEngine().prepare (48000, 2);
            panels[i].setClock ([&nowMs] { return nowMs; });
            panels[i].setSource (&sources[i]);
            panels[i].setBounds (0, 0, width, height);
            // JUCE passes on repaint requests only for visible components, so without this the
            // recorder would collect nothing.
            panels[i].setVisible (true);
        }

        // Kept across ticks like a window's backing store: only the requested regions are redrawn,
        // and everything else keeps its older pixels.
        juce::Image window (juce::Image::RGB, width, height, true);
        juce::Image twin, twinBefore;
        int behind = 0, firstBehind = -1;

        for (int t = 0; t <= ticks; ++t)
        {
            const double d = c.step * t;
            // One stereo frame whose samples have the magnitude of -25 + d and -27 + d dBFS, which
            // moves the sample-peak bars along with the drift.
            const float peakFrame[] = { (float) testsignals::amplitudeOf (-25.0 + d), (float) testsignals::amplitudeOf (-27.0 + d) };
            // One 30 Hz tick per loop.
            nowMs += 1000.0 / 30.0;

            // Both engines get the same frame and readings in the same order, so the twin is
            // always the correct picture.
            for (int i = 0; i < 2; ++i)
            {
                auto& e = sources[i].getEngine();
                e.analyseBlock (peakFrame, 1);
                LoudnessReadings r;
                r.momentary = -40.0 + d;       r.maxMomentary = -35.0 + d;
                r.shortTerm = -36.0 + d;       r.maxShortTerm = -33.0 + d;
                r.integrated = -30.0 + d;      r.loudnessRange = 12.0 + d;
                r.truePeak = -20.0 + d;
                e.setReadingsForTesting (r);
                panels[i].timerCallback();
            }

            {
                juce::Graphics g (window);

                // reduceClipRegion returns false when nothing was asked for, and then the paint is
                // skipped; the first tick paints everything because the window starts blank.
                if (t == 0 || g.reduceClipRegion (recorder->dirty))   // the first paint is whole
                    panels[0].paintEntireComponent (g, true);

                // Cleared after painting, so each tick only sees the requests made since the last
                // paint.
                recorder->dirty.clear();
            }

            // Keeps the previous whole snapshot, because a repaint may trail by one tick.
            twinBefore = twin;
            twin = panels[1].createComponentSnapshot (panels[1].getLocalBounds(), true, 1.0f);

            // Counted as behind only if the window matches neither the twin now nor the twin one
            // tick earlier; at tick 0 there is no earlier twin.
            if (! sameArea (window, twin, meters) && ! (twinBefore.isValid() && sameArea (window, twinBefore, meters)))
            {
                ++behind;
                // Remembers the first tick that fell behind, for the failure message.
                firstBehind = firstBehind < 0 ? t : firstBehind;
            }
        }

        EXPECT_EQ (behind, 0) << c.name << ": the meters stayed behind at " << behind << " ticks, first at tick " << firstBehind;
    }
}
