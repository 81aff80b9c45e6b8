#pragma once

#include <juce_graphics/juce_graphics.h>

/** The typeface the program draws every text with: DejaVu Sans, regular and bold, embedded in
    the program when it is built (from Debian's fonts-dejavu-core), so that the window looks
    the same on every machine whatever fonts it has installed, and under Wine.

    Every font asks for one of the two faces: a bold font the bold one, any other the regular
    one, whatever family it names. How an embedded face is handed to JUCE is the platform's
    detail (ProgramTypefacesLinux.cpp, ProgramTypefacesWindows.cpp). [message thread] */
class ProgramTypefaces
{
public:
    ProgramTypefaces();
    ~ProgramTypefaces();

    /** The face that draws `font`. */
    juce::Typeface::Ptr typefaceFor (const juce::Font& font) const;

    /** The family name of the embedded faces, "DejaVu Sans". */
    static juce::String familyName();

private:
    juce::Typeface::Ptr regular, bold;   // on Windows, kept so that GDI finds them by name

    JUCE_DECLARE_NON_COPYABLE (ProgramTypefaces)
};
