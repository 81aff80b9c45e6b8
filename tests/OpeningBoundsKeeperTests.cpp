// A window that has just opened gets its opening bounds back when the window system changes
// its size in its first moments, and only then.
#include "app/OpeningBoundsKeeper.h"
#include "support/FakeYtDlp.h"

#include <gtest/gtest.h>

namespace
{
    const juce::Rectangle<int> opening { 190, 75, 900, 650 };
    // What a window manager on a busy machine was seen to hand a new window.
    const juce::Rectangle<int> windowSystemDefault { 1, 20, 126, 103 };

    struct OpeningWindow
    {
        OpeningWindow()    { window.setBounds (opening); }

        juce::ResizableWindow window { "Tarnowell", true };
    };
}

TEST (OpeningBoundsKeeper, PutsBackASizeTheWindowSystemChangedWhileTheWindowOpens)
{
    OpeningWindow w;
    OpeningBoundsKeeper keeper { w.window };

    w.window.setBounds (windowSystemDefault);

    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&] { return w.window.getBounds() == opening; },
                                                 OpeningBoundsKeeper::openingPeriodMs));
    EXPECT_EQ (keeper.getCorrections(), 1);
}

TEST (OpeningBoundsKeeper, LeavesAMovedWindowAndLaterResizesAlone)
{
    OpeningWindow w;
    OpeningBoundsKeeper keeper { w.window };

    const auto moved = opening.withPosition (40, 30);   // a window manager placing it
    w.window.setBounds (moved);
    testsupport::pumpMessagesFor (3 * OpeningBoundsKeeper::checkIntervalMs);
    EXPECT_EQ (w.window.getBounds(), moved);

    testsupport::pumpMessagesFor (OpeningBoundsKeeper::openingPeriodMs);
    const auto resizedByTheUser = opening.withSize (640, 480);
    w.window.setBounds (resizedByTheUser);
    testsupport::pumpMessagesFor (3 * OpeningBoundsKeeper::checkIntervalMs);

    EXPECT_EQ (w.window.getBounds(), resizedByTheUser);
    EXPECT_EQ (keeper.getCorrections(), 0);
}

TEST (OpeningBoundsKeeper, GivesWayToAWindowSystemThatInsists)
{
    OpeningWindow w;
    OpeningBoundsKeeper keeper { w.window };
    const auto smallScreen = opening.withSize (800, 600);

    // The window system answers every correction with its own size again.
    for (int i = 0; i < OpeningBoundsKeeper::maxCorrections + 2; ++i)
    {
        w.window.setBounds (smallScreen);
        testsupport::pumpMessagesFor (3 * OpeningBoundsKeeper::checkIntervalMs);
    }

    EXPECT_EQ (keeper.getCorrections(), OpeningBoundsKeeper::maxCorrections);
    EXPECT_EQ (w.window.getBounds(), smallScreen);
}
