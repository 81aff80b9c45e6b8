// Stream URLs submitted in the grid's panels: the titles while and after a YouTube link is
// resolved, after a failure, and after other panels were added or closed.
#include "support/FakeYtDlp.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAudioDevice.h"
#include "support/MonitoredGrid.h"
#include "ui/MainGridComponent.h"

#include <gtest/gtest.h>

namespace
{
    const juce::String youTubeLink = "https://youtu.be/abc123";

    // What the fake tool answers: an address on this machine where nothing listens.
    const juce::String media = testsupport::LoopbackHttpServer::refusedUrl ("/audio.m4a");

    /** A grid of two panels, the second switched to "Stream"; no capture device, a fake yt-dlp. */
    struct GridWithStreamPanel : ::testing::Test
    {
        testaudio::TemporaryAlsaConfig alsa { {} };
        testsupport::FakeYtDlpOnPath tool;
        testsupport::MonitoredGrid monitored;
        MainGridComponent& grid = monitored.grid;

        void SetUp() override
        {
            grid.setBounds (0, 0, 900, 650);
            press ("add");
            dynamic_cast<juce::ComboBox*> (grid.getMeter (1)->findChildWithID ("sourceType"))
                ->setSelectedId (2, juce::sendNotificationSync);
        }

        /** Puts the URL into the second panel's editor and submits it, as Return does. */
        void submit (const juce::String& url)
        {
            auto* editor = dynamic_cast<juce::TextEditor*> (grid.getMeter (1)->findChildWithID ("url"));
            editor->setText (url, false);
            grid.getMeter (1)->submitUrl();
        }

        void press (const char* buttonId)
        {
            grid.buttonClicked (dynamic_cast<juce::Button*> (grid.findChildWithID (buttonId)));
        }

        juce::String secondTitle() const    { return grid.getMeter (1)->getTitle(); }

        bool titleBecomes (const juce::String& title)
        {
            return testsupport::pumpMessagesUntil ([&] { return secondTitle() == title; }, 15000);
        }
    };
}

TEST_F (GridWithStreamPanel, PlainUrlTitlesThePanelAtOnce)
{
    const juce::String url = testsupport::LoopbackHttpServer::refusedUrl ("/live.m3u8");
    submit (url);
    EXPECT_EQ (secondTitle(), "Stream #2 " + url) << "even though the stream will not open";

    press ("add");
    EXPECT_EQ (secondTitle(), "Stream #2 " + url) << "adding a panel leaves the title as it was";
}

TEST_F (GridWithStreamPanel, YouTubeLinkIsTitledWhileResolvingAndAfterwards)
{
    tool.behave (0.5, media, 0);
    submit (youTubeLink);
    EXPECT_EQ (secondTitle(), "YouTube: resolving...");
    EXPECT_EQ (grid.getMeter (0)->getTitle(), "No Device #1");

    EXPECT_TRUE (titleBecomes ("Stream #2 " + youTubeLink));

    press ("add");
    EXPECT_EQ (secondTitle(), "Stream #2 " + youTubeLink) << "adding a panel leaves the title as it was";
}

TEST_F (GridWithStreamPanel, ResolutionEndingAfterAnAddTitlesThePanel)
{
    tool.behave (1.0, media, 0);
    submit (youTubeLink);
    ASSERT_GT (tool.waitForRunPid(), 0);

    press ("add");
    EXPECT_EQ (secondTitle(), "YouTube: resolving...");
    EXPECT_TRUE (titleBecomes ("Stream #2 " + youTubeLink));
}

TEST_F (GridWithStreamPanel, ResolutionEndingAfterAnEarlierPanelClosedTitlesThePanelWhereItMovedTo)
{
    press ("add");
    tool.behave (1.0, media, 0);
    submit (youTubeLink);
    ASSERT_GT (tool.waitForRunPid(), 0);

    grid.removePanel (0);
    ASSERT_EQ (grid.getNumMeters(), 2);
    EXPECT_EQ (grid.getMeter (0)->getTitle(), "YouTube: resolving...");
    EXPECT_EQ (grid.getMeter (1)->getTitle(), "No Device #2");

    EXPECT_TRUE (testsupport::pumpMessagesUntil ([this] { return grid.getMeter (0)->getTitle() == "Stream #1 " + youTubeLink; },
                                                 15000))
        << grid.getMeter (0)->getTitle();
    EXPECT_EQ (grid.getMeter (1)->getTitle(), "No Device #2");
}

TEST_F (GridWithStreamPanel, FailedResolutionShowsTheError)
{
    // A tool of today fails for its own reason; one of long ago most likely because it is old.
    const auto today = juce::Time::getCurrentTime().formatted ("%Y.%m.%d");

    struct Case { juce::String version, title; };
    const Case cases[] = {
        { today, "YouTube error: yt-dlp failed (exit=1): ERROR: Private video" },
        { "2023.03.04", "YouTube error: yt-dlp 2023.03.04 is old; update it" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version);
        tool.behave (0.1, "ERROR: Private video", 1, c.version);
        submit (youTubeLink + "&t=" + c.version);
        EXPECT_TRUE (titleBecomes (c.title)) << secondTitle();
    }
}

TEST_F (GridWithStreamPanel, RemovingTheResolvingPanelDropsTheResolution)
{
    tool.behave (1.0, media, 0);
    submit (youTubeLink);
    const int pid = tool.waitForRunPid();
    ASSERT_GT (pid, 0);

    press ("remove");
    EXPECT_FALSE (testsupport::FakeYtDlpOnPath::isRunning (pid));

    testsupport::pumpMessagesFor (1500);
    ASSERT_EQ (grid.getNumMeters(), 1);
    EXPECT_EQ (grid.getMeter (0)->getTitle(), "No Device #1");
}
