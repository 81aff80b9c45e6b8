// The stream decoder's thread against the message thread: start, stop and destruction at any
// moment while the readings are read, and a stream measured correctly afterwards.
#include "metering/LoudnessEngine.h"
#include "streams/StreamDecoder.h"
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
    /** Reads the readings as a panel does, while the decoder's thread analyses. */
    void readFor (const LoudnessEngine& engine, int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        while (std::chrono::steady_clock::now() < end)
        {
            engine.getReadings();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
}

TEST (StreamDecoderConcurrency, StartStopAndDestroyAtAnyMomentWhileTheReadingsAreRead)
{
    ASSERT_TRUE (FfmpegLibrary::load());
    testsupport::TempFolder folder;
    ASSERT_TRUE (testsupport::runFfmpeg (folder.getFile(), { "-f", "lavfi", "-i", testsupport::sineSource (-23.0, 2, 48000, 4.0),
                                                             "-c:a", "aac", "-b:a", "160k", "sine.m4a" }));
    LoopbackHttpServer server (folder.path());
    server.setBody ("/stalled.m4a", "");
    server.setBehaviour ("/stalled.m4a", { Kind::stallBeforeHeaders });

    const std::string urls[] { server.url ("/sine.m4a"), server.url ("/stalled.m4a"), folder.path ("sine.m4a") };
    auto engine = std::make_unique<LoudnessEngine>();
    auto decoder = std::make_unique<StreamDecoder>();
    decoder->setEngine (engine.get());

    for (int round = 0; round < 24; ++round)
    {
        decoder->start (urls[round % 3]);
        readFor (*engine, (round * 7) % 40);

        switch (round % 4)
        {
            case 0: decoder->stop(); break;
            case 1: break;   // the next start stops this run
            case 2: decoder.reset(); decoder = std::make_unique<StreamDecoder>(); decoder->setEngine (engine.get()); break;
            case 3: decoder->stop(); engine = std::make_unique<LoudnessEngine>(); decoder->setEngine (engine.get()); break;
        }

        if (round % 4 != 1)
        {
            EXPECT_TRUE (decoder->waitForThreadToExit (10000)) << "round " << round;   // the run ends by itself
        }
    }

    // After all that, a whole stream is still measured right.
    decoder->stop();
    engine = std::make_unique<LoudnessEngine>();
    decoder->setEngine (engine.get());
    decoder->start (urls[0]);

    EXPECT_TRUE (decoder->waitForThreadToExit (30000));

    EXPECT_EQ (decoder->getStatus(), "Stream ended");
    EXPECT_NEAR (levelOf (engine->getReadings().integrated), -23.0, 0.2);
    server.releaseStalls();
}
