// Stream sources replaced at every moment of a YouTube resolution and of a decoder's start: the
// resolver thread, the decoder threads and the message thread never meet on freed state, and a
// late outcome never reaches a source that has been replaced.
#include "sources/Monitor.h"

#include "support/FakeYtDlp.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAudioDevice.h"
#include "support/SourceDecoder.h"

#include <gtest/gtest.h>

using testsupport::LoopbackHttpServer;

TEST (StreamSourceConcurrency, OvertakenResolutionsNeverChangeTheSourceLater)
{
    testaudio::TemporaryAlsaConfig alsa { {} };
    testsupport::FakeYtDlpOnPath tool;
    tool.behave (0.0, LoopbackHttpServer::refusedUrl ("/resolved.m3u8"), 0);

    const juce::String link = "https://www.youtube.com/watch?v=abc123";
    const juce::String plainUrl = LoopbackHttpServer::refusedUrl ("/plain.mpd");

    Monitor monitor;
    Source* source = monitor.add (SourceDescription::device (""));

    // From overtaking at once to overtaking after the outcome has arrived.
    for (int waitMs = 0; waitMs <= 400; waitMs += 20)
    {
        SCOPED_TRACE (waitMs);
        source = &monitor.replace (*source, SourceDescription::stream (link));

        if (waitMs % 40 == 0)
            testsupport::pumpMessagesFor (waitMs);
        else
            juce::Thread::sleep (waitMs);   // the outcome may be sent but not delivered yet

        source = &monitor.replace (*source, SourceDescription::stream (plainUrl));
        testsupport::pumpMessagesFor (30);
        source->tick (juce::Time::getMillisecondCounterHiRes());

        EXPECT_FALSE (testsupport::isResolving (*source));
        EXPECT_EQ (source->getStatus().title, plainUrl);
        EXPECT_EQ (testsupport::decoderKindOf (*source), "dash");
    }

    // One left alone ends normally.
    source = &monitor.replace (*source, SourceDescription::stream (link));
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&] { return ! testsupport::isResolving (*source); }, 20000));
    source->tick (juce::Time::getMillisecondCounterHiRes());
    EXPECT_EQ (source->getStatus().numberedTitle (1), "Stream #1 " + link);
    EXPECT_EQ (testsupport::decoderKindOf (*source), "ffmpeg");
}
