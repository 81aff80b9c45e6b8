// The DASH decoder's thread against the message thread: start, stop and destruction at any
// moment (while downloads stall, during live waits, while the readings are read), and a
// manifest measured correctly afterwards.
#include "metering/LoudnessEngine.h"
#include "streams/DashStreamDecoder.h"
#include "streams/FfmpegLibrary.h"
#include "support/EngineReadings.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using testsupport::LoopbackHttpServer;
using Kind = LoopbackHttpServer::Behaviour::Kind;

namespace
{
    void readFor (const LoudnessEngine& engine, const DashStreamDecoder& decoder, int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        while (std::chrono::steady_clock::now() < end)
        {
            decoder.getStatus();   // read across threads like a diagnostics view would
            engine.getReadings();  // and like a panel does
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
}

TEST (DashStreamDecoderConcurrency, StartStopAndDestroyAtAnyMomentWhileTheReadingsAreRead)
{
    ASSERT_TRUE (FfmpegLibrary::load());
    testsupport::TempFolder folder;
    ASSERT_TRUE (testsupport::runFfmpeg (folder.getFile(), { "-f", "lavfi", "-i", testsupport::sineSource (-23.0, 2, 48000, 6.0),
                                                             "-c:a", "aac", "-b:a", "160k", "-f", "dash", "-seg_duration", "2",
                                                             "-use_template", "1", "-use_timeline", "0", "static.mpd" }));

    LoopbackHttpServer server (folder.path());
    // The live window starts four seconds back, so with 2-second segments a live run already has
    // published segments to fetch when it starts.
    const auto start = juce::Time (juce::Time::currentTimeMillis() - 4000).toISO8601 (true);
    server.setBody ("/live.mpd", "<MPD type=\"dynamic\" availabilityStartTime=\"" + start.toStdString() + "\"><Period>"
                                 "<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"0\"><SegmentTemplate duration=\"2\""
                                 " initialization=\"init-stream$RepresentationID$.m4s\" media=\"chunk-stream$RepresentationID$-$Number%05d$.m4s\"/>"
                                 "</Representation></AdaptationSet></Period></MPD>");
    // The stalled manifest never sends its headers, and segment 3 of the static manifest stops
    // after 2000 bytes, so runs get cut off while they are blocked inside a download.
    server.setBody ("/stalled.mpd", "");
    server.setBehaviour ("/stalled.mpd", { Kind::stallBeforeHeaders });
    server.setBehaviour ("/chunk-stream0-00003.m4s", { Kind::stallAfterBytes, 2000 });

    const std::string urls[] { server.url ("/static.mpd"), server.url ("/live.mpd"), server.url ("/stalled.mpd") };
    auto engine = std::make_unique<LoudnessEngine>();
    auto decoder = std::make_unique<DashStreamDecoder>();
    decoder->setEngine (engine.get());

    // URLs cycle by round % 3 and endings by round % 4, so over 24 rounds each of the twelve
    // pairings of URL and ending comes up twice.
    for (int round = 0; round < 24; ++round)
    {
        decoder->start (urls[round % 3]);
        // The reading time varies from round to round: round 0 reads for 0 ms (the loop body never
        // runs), round 5 for 85 ms and round 6 for 102 % 90 = 12 ms.
        readFor (*engine, *decoder, (round * 17) % 90);

        switch (round % 4)
        {
            case 0: decoder->stop(); break;
            case 1: break;   // the next start stops this run
            // Destroying the decoder while its run is still going is the case under test; the new
            // decoder must be given the engine again.
            case 2: decoder.reset(); decoder = std::make_unique<DashStreamDecoder>(); decoder->setEngine (engine.get()); break;
            // The engine is replaced only after stop(), and the new one is handed to the same
            // decoder.
            case 3: decoder->stop(); engine = std::make_unique<LoudnessEngine>(); decoder->setEngine (engine.get()); break;
        }

        // In round % 4 == 1 the run is left going, so waiting for the thread here would only
        // measure the run's length.
        if (round % 4 != 1)
        {
            EXPECT_TRUE (decoder->waitForThreadToExit (10000)) << "round " << round;   // the run ends by itself
        }
    }

    // After all that, the same decoder measures a whole manifest into a fresh engine.
    decoder->stop();
    // With the stall cleared, segment 3 downloads in full, and the static manifest can play to its
    // end.
    server.clearBehaviour ("/chunk-stream0-00003.m4s");
    engine = std::make_unique<LoudnessEngine>();
    decoder->setEngine (engine.get());
    decoder->start (urls[0]);

    EXPECT_TRUE (decoder->waitForThreadToExit (30000));

    EXPECT_EQ (decoder->getStatus(), "Stopped");
    EXPECT_EQ (server.requestCount ("/chunk-stream0-00003.m4s") > 0, true);
    EXPECT_NEAR (levelOf (engine->getReadings().integrated), -23.0, 0.3);
    // Frees any connections that stall behaviours still hold, such as the stalled manifest's,
    // before the server is destroyed.
    server.releaseStalls();
}
