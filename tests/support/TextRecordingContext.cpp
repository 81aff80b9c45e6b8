/*
 * Records drawn text instead of painting it. State holds the transform, a device-space clip
 * rectangle and the font, and saveState/restoreState push and pop it on a stack. Every clip region
 * is reduced to its bounding rectangle on the device. drawGlyph finds each glyph's visible ink
 * box. It then either widens the last recorded Text or starts a new one, comparing the glyph's
 * height, baseline and x with the previous visible glyph.
 */
#include "support/TextRecordingContext.h"

#include <cmath>

namespace testsupport
{
    namespace
    {
        // Baselines that differ by at most half a pixel count as the same line.
        constexpr float sameBaseline = 0.5f;   // px
        // The gap is measured in font heights. With 12-px text, a glyph may start up to 12 px past
        // the last text's right edge and still join it.
        constexpr float widestGap = 1.0f;      // of the font's height: a space between words of one text
    }

    TextRecordingContext::TextRecordingContext (juce::Rectangle<int> deviceBounds)
    {
        state.clip = deviceBounds.toFloat();
    }

    std::vector<TextRecordingContext::Text> TextRecordingContext::getTexts() const
    {
        return texts;
    }

    void TextRecordingContext::setOrigin (juce::Point<int> origin)
    {
        // The translation comes before the current transform, so the origin is given in the
        // current user coordinates.
        state.transform = juce::AffineTransform::translation ((float) origin.x, (float) origin.y).followedBy (state.transform);
    }

    void TextRecordingContext::addTransform (const juce::AffineTransform& t)
    {
        state.transform = t.followedBy (state.transform);
    }

    void TextRecordingContext::clipTo (juce::Rectangle<float> deviceArea)
    {
        state.clip = state.clip.getIntersection (deviceArea);
    }

    bool TextRecordingContext::clipToRectangle (const juce::Rectangle<int>& r)
    {
        // A rotated transform yields the bounding box of the rotated rectangle, which can make the
        // clip larger than the true region.
        clipTo (r.toFloat().transformedBy (state.transform));
        return ! state.clip.isEmpty();
    }

    bool TextRecordingContext::clipToRectangleList (const juce::RectangleList<int>& list)
    {
        // Only the overall bounds are kept, so gaps between the rectangles count as visible.
        clipTo (list.getBounds().toFloat().transformedBy (state.transform));
        return ! state.clip.isEmpty();
    }

    void TextRecordingContext::clipToPath (const juce::Path& path, const juce::AffineTransform& t)
    {
        clipTo (path.getBoundsTransformed (t.followedBy (state.transform)));
    }

    void TextRecordingContext::clipToImageAlpha (const juce::Image& image, const juce::AffineTransform& t)
    {
        clipTo (image.getBounds().toFloat().transformedBy (t.followedBy (state.transform)));
    }

    bool TextRecordingContext::clipRegionIntersects (const juce::Rectangle<int>& r)
    {
        return state.clip.intersects (r.toFloat().transformedBy (state.transform));
    }

    juce::Rectangle<int> TextRecordingContext::getClipBounds() const
    {
        // The device clip is mapped back through the inverse transform into the caller's
        // coordinates.
        return state.clip.transformedBy (state.transform.inverted()).getSmallestIntegerContainer();
    }

    void TextRecordingContext::restoreState()
    {
        // A restore without a matching save is ignored.
        if (stack.empty())
            return;

        state = stack.back();
        stack.pop_back();
    }

    void TextRecordingContext::drawGlyph (int glyphNumber, const juce::AffineTransform& glyphTransform)
    {
        const auto& font = state.font;
        juce::Path outline;
        font.getTypefacePtr()->getOutlineForGlyph (glyphNumber, outline);

        // Glyph outlines are in font-height units. They are scaled by height (and horizontal
        // scale), then by the glyph transform, then by the context transform.
        const auto toDevice = juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight())
                                  .followedBy (glyphTransform)
                                  .followedBy (state.transform);
        const auto ink = outline.getBoundsTransformed (toDevice);
        const auto seen = ink.getIntersection (state.clip);

        // Fully clipped glyphs are dropped and leave lastGlyphX and lastBaseline unchanged.
        if (seen.isEmpty())
            return;

        const auto full = glyphTransform.followedBy (state.transform);
        // The device height is the font height times the length of the transformed y axis, so a
        // transform that doubles the scale gives twice the height.
        const float height = font.getHeight() * std::hypot (full.mat01, full.mat11);
        const float x = full.getTranslationX(), baseline = full.getTranslationY();

        // With the last text ending at x=50 and height 10, a glyph at x=58 on the same baseline
        // joins it (58 ≤ 60). A glyph at x=61, or one left of the previous glyph, starts a new
        // text.
        const bool continues = ! texts.empty()
                            && std::abs (texts.back().height - height) < 0.01f
                            && std::abs (baseline - lastBaseline) <= sameBaseline
                            && x >= lastGlyphX
                            && x <= texts.back().area.getRight() + widestGap * height;

        if (continues)
        {
            texts.back().area = texts.back().area.getUnion (seen);
            texts.back().glyphs << " " << glyphNumber;
        }
        else
        {
            texts.push_back ({ seen, height, juce::String (glyphNumber) });
        }

        lastGlyphX = x;
        lastBaseline = baseline;
    }
}
