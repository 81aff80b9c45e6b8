// The program draws its text in its own embedded typeface, whatever faces the machine has. The
// test command installs faces that JUCE would otherwise choose before DejaVu Sans (Liberation
// Sans, Bitstream Vera Sans), so every painting test runs where a machine's fonts would show.
#include <gtest/gtest.h>

#include "ui/ProgramLookAndFeel.h"
#include "ui/ProgramTypefaces.h"

namespace
{
    const char* const sample = "Playing -23.0 LUFS  https://www.example.org/live/master.m3u8";

    /** The face read from Debian's file at run time, to compare the embedded one with. */
    juce::Typeface::Ptr faceFromFile (const char* name)
    {
        juce::MemoryBlock data;
        const juce::File file (juce::String ("/usr/share/fonts/truetype/dejavu/") + name);
        if (! file.loadFileAsData (data))
            return nullptr;
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }
}

TEST (ProgramTypeface, TheMachineOffersFacesJuceWouldPreferToDejaVu)
{
    // Without these the tests below would prove nothing: scripts/packages.txt installs them.
    const auto installed = juce::Font::findAllTypefaceNames();
    EXPECT_TRUE (installed.contains ("Liberation Sans")) << "install fonts-liberation";
    EXPECT_TRUE (installed.contains ("Bitstream Vera Sans")) << "install ttf-bitstream-vera";

    juce::LookAndFeel_V4 juceOwn;
    EXPECT_NE (juceOwn.getTypefaceForFont (juce::Font (14.0f))->getName(), "DejaVu Sans");
}

TEST (ProgramTypeface, EveryFontIsTheEmbeddedDejaVuSans)
{
    ASSERT_TRUE (dynamic_cast<ProgramLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr)
        << "the tests' main makes the program's look and feel the default";

    const auto regularFile = faceFromFile ("DejaVuSans.ttf");
    const auto boldFile = faceFromFile ("DejaVuSans-Bold.ttf");
    ASSERT_NE (regularFile, nullptr);
    ASSERT_NE (boldFile, nullptr);

    struct Case { const char* what; juce::Font font; juce::Typeface::Ptr expected; };
    const Case cases[] = {
        { "plain",                   juce::Font (14.0f),                                          regularFile },
        { "bold",                    juce::Font (17.0f, juce::Font::bold),                        boldFile },
        { "named sans-serif",        juce::Font (juce::Font::getDefaultSansSerifFontName(), 9.0f, 0), regularFile },
        { "monospaced",              juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, 0), regularFile },
        { "a face of the machine's", juce::Font ("Liberation Sans", 12.0f, juce::Font::bold),    boldFile },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto face = c.font.getTypefacePtr();
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), ProgramTypefaces::familyName());
        // The same outlines as Debian's file: every advance of a long text agrees.
        EXPECT_FLOAT_EQ (face->getStringWidth (sample), c.expected->getStringWidth (sample));
    }

    EXPECT_NE (regularFile->getStringWidth (sample), boldFile->getStringWidth (sample));
}
