/*
 * Reads the regular and bold faces once, at construction, from the font data built into the
 * program, and keeps both for as long as the object lives; familyName gives the name they share.
 */
#include "ui/ProgramTypefaces.h"

#include "ProgramTypefaceData.h"

ProgramTypefaces::ProgramTypefaces()
    : regular (juce::Typeface::createSystemTypefaceFor (ProgramTypefaceData::DejaVuSans_ttf,
                                                       (size_t) ProgramTypefaceData::DejaVuSans_ttfSize)),
      bold (juce::Typeface::createSystemTypefaceFor (ProgramTypefaceData::DejaVuSansBold_ttf,
                                                    (size_t) ProgramTypefaceData::DejaVuSansBold_ttfSize))
{
}

ProgramTypefaces::~ProgramTypefaces() = default;

juce::String ProgramTypefaces::familyName()
{
    return "DejaVu Sans";
}
