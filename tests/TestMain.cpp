#include "support/XlibLoadedUntilExit.h"
#include "ui/ProgramLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Before JUCE loads libX11, so that the library outlives JUCE's unloading of it (see there).
    const testsupport::XlibLoadedUntilExit xlib;

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    // Components paint with the program's own typeface, as in its window.
    const ProgramLookAndFeel::Scoped lookAndFeel;
    return RUN_ALL_TESTS();
}
