#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace testsupport
{
    /** A graphics context that draws nothing and records, for every text drawn through it,
        the area its glyphs' ink covers where the clip lets it be seen, and its font's height
        on the device. Glyphs drawn one after the other along one baseline, at one height and
        moving right, make one text. It is a vector device: a component that keeps images of
        what it draws draws it as it is here, so that its texts are seen too. */
    class TextRecordingContext final : public juce::LowLevelGraphicsContext
    {
    public:
        struct Text
        {
            juce::Rectangle<float> area;
            float height = 0.0f;
            juce::String glyphs;   // the glyph numbers, for messages
        };

        explicit TextRecordingContext (juce::Rectangle<int> deviceBounds);

        /** The texts recorded so far. */
        std::vector<Text> getTexts() const;

        bool isVectorDevice() const override                                 { return true; }
        void setOrigin (juce::Point<int>) override;
        void addTransform (const juce::AffineTransform&) override;
        float getPhysicalPixelScaleFactor() override                         { return 1.0f; }
        bool clipToRectangle (const juce::Rectangle<int>&) override;
        bool clipToRectangleList (const juce::RectangleList<int>&) override;
        void excludeClipRectangle (const juce::Rectangle<int>&) override     {}
        void clipToPath (const juce::Path&, const juce::AffineTransform&) override;
        void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override;
        bool clipRegionIntersects (const juce::Rectangle<int>&) override;
        juce::Rectangle<int> getClipBounds() const override;
        bool isClipEmpty() const override                                    { return state.clip.isEmpty(); }
        void saveState() override                                            { stack.push_back (state); }
        void restoreState() override;
        void beginTransparencyLayer (float) override                         { saveState(); }
        void endTransparencyLayer() override                                 { restoreState(); }
        void setFill (const juce::FillType&) override                        {}
        void setOpacity (float) override                                     {}
        void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
        void fillRect (const juce::Rectangle<int>&, bool) override           {}
        void fillRect (const juce::Rectangle<float>&) override               {}
        void fillRectList (const juce::RectangleList<float>&) override       {}
        void fillPath (const juce::Path&, const juce::AffineTransform&) override {}
        void drawImage (const juce::Image&, const juce::AffineTransform&) override {}
        void drawLine (const juce::Line<float>&) override                    {}
        void setFont (const juce::Font& font) override                       { state.font = font; }
        const juce::Font& getFont() override                                 { return state.font; }
        void drawGlyph (int glyphNumber, const juce::AffineTransform&) override;

    private:
        struct State
        {
            juce::AffineTransform transform;
            juce::Rectangle<float> clip;   // on the device
            juce::Font font;
        };

        void clipTo (juce::Rectangle<float> deviceArea);

        State state;
        std::vector<State> stack;
        std::vector<Text> texts;
        float lastGlyphX = 0.0f, lastBaseline = 0.0f;
    };
}
