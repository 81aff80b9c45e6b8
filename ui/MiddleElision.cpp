#include "ui/MiddleElision.h"

namespace MiddleElision
{
    juce::String fit (const juce::String& text, const juce::Font& font, float width)
    {
        if (font.getStringWidthFloat (text) <= width)
            return text;

        const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

        if (font.getStringWidthFloat (ellipsis) > width)
            return {};

        // The most characters kept, split between the ends (the end gets the odd one: paths
        // and file names tell more there), found by halving.
        auto shortened = [&] (int kept)
        {
            const int fromEnd = (kept + 1) / 2;
            return text.substring (0, kept - fromEnd) + ellipsis + text.substring (text.length() - fromEnd);
        };

        int fitting = 0, tooMany = text.length();

        while (tooMany - fitting > 1)
        {
            const int middle = (fitting + tooMany) / 2;

            if (font.getStringWidthFloat (shortened (middle)) <= width)
                fitting = middle;
            else
                tooMany = middle;
        }

        return shortened (fitting);
    }
}
