#pragma once

#include "ui/ProgramTypefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The program's look and feel: JUCE's own, drawing every text in the program's embedded
    typeface (ProgramTypefaces) instead of whichever sans-serif face the machine has.

    One is made default for the life of the window (and of the tests that paint); it must be
    made default before the first font is used, which Scoped does. [message thread] */
class ProgramLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ProgramLookAndFeel() = default;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** Makes a ProgramLookAndFeel the default while it lives, and JUCE's own again after it. */
    class Scoped
    {
    public:
        Scoped();
        ~Scoped();

        ProgramLookAndFeel& get() noexcept   { return *lookAndFeel; }

    private:
        std::unique_ptr<ProgramLookAndFeel> lookAndFeel;

        JUCE_DECLARE_NON_COPYABLE (Scoped)
    };

private:
    ProgramTypefaces typefaces;

    JUCE_DECLARE_NON_COPYABLE (ProgramLookAndFeel)
};
