#pragma once

#include <juce_graphics/juce_graphics.h>

/** Shortens a text to a width by taking characters out of its middle, where "…" stands for
    them, so that both ends stay: "example.com/live/…/index.m3u8" keeps the host and the end of
    the path, which tell feeds apart. */
namespace MiddleElision
{
    /** The text itself when it fits in width at this font; otherwise as much of its start and
        end as fits around "…"; empty when not even "…" fits. */
    juce::String fit (const juce::String& text, const juce::Font& font, float width);
}
