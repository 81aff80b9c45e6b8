// Stream slots switched at every moment of a YouTube resolution and of a decoder's start: the
// resolver thread, the decoder threads and the message thread never meet on freed state, and a
// late outcome never reaches a slot that has moved on.
#include "sources/SourceManager.h"

#include "support/FakeYtDlp.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAudioDevice.h"
#include "support/SlotDecoder.h"

#include <gtest/gtest.h>

using testsupport::LoopbackHttpServer;

TEST (StreamSlotConcurrency, OvertakenResolutionsNeverChangeTheSlotLater)
{
    testaudio::TemporaryAlsaConfig alsa { {} };
    testsupport::FakeYtDlpOnPath tool;
    tool.behave (0.0, LoopbackHttpServer::refusedUrl ("/resolved.m3u8"), 0);

    const juce::String link = "https://www.youtube.com/watch?v=abc123";
    const juce::String plainUrl = LoopbackHttpServer::refusedUrl ("/plain.mpd");

    SourceManager manager;
    int reports = 0;
    manager.onStreamResolved = [&reports] (int, bool) { ++reports; };
    manager.addDeviceSlot ("");
    auto* slot = manager.getSlot (0);

    // From overtaking at once to overtaking after the outcome has arrived.
    for (int waitMs = 0; waitMs <= 400; waitMs += 20)
    {
        SCOPED_TRACE (waitMs);
        ASSERT_TRUE (manager.openStream (0, link));

        if (waitMs % 40 == 0)
            testsupport::pumpMessagesFor (waitMs);
        else
            juce::Thread::sleep (waitMs);   // the outcome may be sent but not delivered yet

        const int reportsBefore = reports;
        ASSERT_TRUE (manager.openStream (0, plainUrl));
        testsupport::pumpMessagesFor (30);

        EXPECT_EQ (reports, reportsBefore);
        EXPECT_FALSE (manager.isResolving (0));
        EXPECT_EQ (slot->displayName, plainUrl);
        EXPECT_EQ (testsupport::decoderKindOf (*slot), "dash");
    }

    // One left alone ends normally.
    ASSERT_TRUE (manager.openStream (0, link));
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&] { return ! manager.isResolving (0); }, 20000));
    EXPECT_EQ (slot->displayName, "YouTube: " + link);
    EXPECT_EQ (testsupport::decoderKindOf (*slot), "ffmpeg");
}
