#include "ui/ProgramTypefaces.h"

// FreeType reads a face from memory as it reads one from a file: the embedded faces are
// handed to JUCE as they are.
juce::Typeface::Ptr ProgramTypefaces::typefaceFor (const juce::Font& font) const
{
    return font.isBold() ? bold : regular;
}
