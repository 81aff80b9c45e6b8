#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/FedSource.h"
#include "support/TextRecordingContext.h"
#include "ui/MeterViewComponent.h"

#include <functional>
#include <sstream>

// Every text a panel draws, at every size a wall gives it, fits its place: none is drawn over
// another and none is smaller than a readable 9 px. The texts are read from what the panel
// and its controls draw, through a context that records where each text's ink lies.

namespace
{
    constexpr float readableHeight = 9.0f;
    constexpr float overlapTolerance = 0.5f;   // px: ink that only touches does not overlap

    constexpr int smallestWidth = 140, largestWidth = 900, widthStep = 20;
    constexpr int smallestHeight = 80, largestHeight = 650, heightStep = 15;

    /** A panel in a state that draws as many texts as a panel ever does. */
    struct Scene
    {
        const char* name;
        SourceKind kind;
        const char* sourceName;
        const char* health;
        StreamHealth::Level level;
        IntegrationWindow window;
        bool programme;
    };

    const Scene scenes[] = {
        { "a stream reconnecting, its programme running", SourceKind::stream,
          "https://streams.example.net/broadcast/channel-one/master-playlist-with-a-long-name.m3u8",
          "Reconnecting in 12 s | 3 bad samples replaced", StreamHealth::Level::warning, IntegrationWindow::last24Hours, true },
        { "a device", SourceKind::device, "Built-in Audio Analog Stereo input with a long name", "",
          StreamHealth::Level::inactive, IntegrationWindow::sinceReset, false },
    };

    struct Panel
    {
        explicit Panel (const Scene& scene) : source (scene.kind, scene.sourceName)
        {
            source.setFeedHealth (scene.health, scene.level);
            source.setIntegrationWindow (scene.window);

            auto shown = source.getEngine().getReadings();
            shown.momentary = -18.46;
            shown.maxMomentary = -9.95;
            shown.shortTerm = -23.44;
            shown.maxShortTerm = -14.05;
            shown.integrated = -31.2;
            shown.integratedLast24Hours = -31.2;
            shown.loudnessRange = 12.3;
            shown.truePeak = 1.4;
            shown.programme.running = scene.programme;
            shown.programme.seconds = 4000.0;
            shown.programme.integrated = -23.1;
            shown.programme.loudnessRange = 5.2;
            shown.programme.maxTruePeak = -1.3;
            source.getEngine().setReadingsForTesting (shown);
            source.tick (1000.0);

            panel.setClock ([this] { return nowMs += 100.0; });
            panel.setDeviceNames ({ scene.sourceName });
            panel.setSource (&source);
            panel.setMeterIndex (127);
            panel.timerCallback();
        }

        std::vector<testsupport::TextRecordingContext::Text> textsAt (int width, int height)
        {
            panel.setBounds (0, 0, width, height);
            testsupport::TextRecordingContext context ({ 0, 0, width, height });
            juce::Graphics g (context);
            panel.paintEntireComponent (g, true);
            return context.getTexts();
        }

        testsupport::FedSource source;
        MeterViewComponent panel;
        double nowMs = 0.0;
    };

    std::string describe (const testsupport::TextRecordingContext::Text& text)
    {
        std::ostringstream out;
        const auto r = text.area;
        out << text.height << " px text at " << r.getX() << "," << r.getY() << " " << r.getWidth() << "x" << r.getHeight()
            << " (glyphs " << text.glyphs << ")";
        return out.str();
    }

    /** What is wrong with the texts of a panel at one size: each too small and each two that overlap. */
    std::vector<std::string> faultsOf (const std::vector<testsupport::TextRecordingContext::Text>& texts)
    {
        std::vector<std::string> faults;

        for (size_t i = 0; i < texts.size(); ++i)
        {
            if (texts[i].height < readableHeight - 0.01f)
                faults.push_back ("too small: " + describe (texts[i]));

            for (size_t j = i + 1; j < texts.size(); ++j)
            {
                const auto common = texts[i].area.getIntersection (texts[j].area);

                if (common.getWidth() > overlapTolerance && common.getHeight() > overlapTolerance)
                    faults.push_back ("overlap: " + describe (texts[i]) + " and " + describe (texts[j]));
            }
        }

        return faults;
    }

    std::vector<std::pair<int, int>> wallSizes()
    {
        std::vector<std::pair<int, int>> sizes;

        for (int width = smallestWidth; width <= largestWidth; width += widthStep)
            for (int height = smallestHeight; height <= largestHeight; height += heightStep)
                sizes.emplace_back (width, height);

        // The sizes walls give: a tile of 100 in 1900 x 1040, of 16 in 900 x 650, one alone.
        for (auto size : { std::pair<int, int> { 152, 100 }, { 217, 134 }, { 892, 560 }, { 220, 130 } })
            sizes.push_back (size);

        return sizes;
    }
}

TEST (MeterViewTextLayout, NoTextOverlapsAnotherOrIsUnreadableAtAnySize)
{
    for (const auto& scene : scenes)
    {
        Panel panel (scene);
        int faultySizes = 0;

        for (auto [width, height] : wallSizes())
        {
            const auto texts = panel.textsAt (width, height);
            const auto faults = faultsOf (texts);

            if (! faults.empty() && ++faultySizes <= 5)
                ADD_FAILURE() << scene.name << " at " << width << " x " << height << ": " << faults.size()
                              << " faults, the first: " << faults.front();
        }

        EXPECT_EQ (faultySizes, 0) << scene.name;
    }
}

TEST (MeterViewTextLayout, TheRecordingSeesEveryPartThatDrawsText)
{
    // A check of the check: a panel that has room for everything shows many texts, among them
    // those of its cached layers (title, captions, scales) and of its controls.
    Panel panel (scenes[0]);
    const auto full = panel.textsAt (900, 650);
    const auto tile = panel.textsAt (190, 100);

    EXPECT_GT (full.size(), 40u);
    EXPECT_GE (tile.size(), 4u);   // number, name, badge, large reading...
    EXPECT_LT (tile.size(), full.size());

    // Two texts drawn over each other are seen as overlapping.
    testsupport::TextRecordingContext context ({ 0, 0, 200, 100 });
    juce::Graphics g (context);
    g.setFont (12.0f);
    g.drawText ("-23.4", 10, 10, 80, 20, juce::Justification::centredLeft);
    g.drawText ("LUFS", 30, 12, 80, 20, juce::Justification::centredLeft);
    g.setFont (8.0f);
    g.drawText ("tiny", 10, 60, 80, 20, juce::Justification::centredLeft);
    const auto faults = faultsOf (context.getTexts());
    ASSERT_EQ (faults.size(), 2u);
    EXPECT_EQ (faults[0].rfind ("overlap", 0), 0u);
    EXPECT_EQ (faults[1].rfind ("too small", 0), 0u);
}
