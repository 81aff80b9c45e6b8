#include "support/XlibLoadedUntilExit.h"
#include "ui/ProgramLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // The tests paint into images and need no X server. Without a DISPLAY, JUCE would take the
    // server at :0 if there is one (an end-to-end test's, say), and its going away would end the
    // test process: a display that cannot exist keeps them apart.
    if (std::getenv ("DISPLAY") == nullptr)
        setenv ("DISPLAY", "unix:65535", 0);

    // Before JUCE loads libX11, so that the library outlives JUCE's unloading of it (see there).
    const testsupport::XlibLoadedUntilExit xlib;

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    // Components paint with the program's own typeface, as in its window.
    const ProgramLookAndFeel::Scoped lookAndFeel;
    return RUN_ALL_TESTS();
}
