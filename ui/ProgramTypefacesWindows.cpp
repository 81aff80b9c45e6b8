#include "ui/ProgramTypefaces.h"

// GDI draws a face from memory only once it is added to the process's fonts
// (AddFontMemResourceEx, which JUCE's typeface from memory does while it lives), and then
// finds it as any installed font: by family name and weight. A typeface read from memory asks
// GDI for the face's full name at normal weight, which would give the regular face for the
// bold one too; so the faces read from memory are kept only to keep them added, and fonts are
// made by family name and weight.
juce::Typeface::Ptr ProgramTypefaces::typefaceFor (const juce::Font& font) const
{
    const juce::Font named (familyName(), font.getHeight(), font.isBold() ? juce::Font::bold : juce::Font::plain);
    return juce::Typeface::createSystemTypefaceFor (named);
}
