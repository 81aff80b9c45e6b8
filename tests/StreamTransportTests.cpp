// The transports a stream URL may use: broadcast and contribution feeds (MPEG-TS over UDP,
// SRT) sent by the real ffmpeg tool on 127.0.0.1, https through a web proxy, and URLs that are
// refused or cannot be opened at all, which fail for good at once.
#include "metering/LoudnessEngine.h"
#include "streams/StreamDecoder.h"
#include "streams/StreamProtocols.h"
#include "support/EngineReadings.h"
#include "support/LoopbackConnectProxy.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackSockets.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using Ending = AudioStreamDecoder::Ending;
using Clock = std::chrono::steady_clock;
using testsupport::ScopedEnvironmentVariable;

namespace
{
    constexpr int msPerLook = 1000 / 30;                 // how often the readings are looked at, as a panel does
    constexpr int senderSeconds = 20;                    // how long a sender plays

    /** A program run for the test and killed when the test is done with it. */
    struct Helper
    {
        juce::ChildProcess process;

        explicit Helper (const juce::StringArray& arguments, const juce::File& folder = {})
        {
            const auto previous = juce::File::getCurrentWorkingDirectory();

            if (folder != juce::File())
                folder.setAsCurrentWorkingDirectory();

            process.start (arguments, 0);
            previous.setAsCurrentWorkingDirectory();
        }

        ~Helper()   { process.kill(); process.waitForProcessToFinish (5000); }
    };

    juce::StringArray ffmpegSending (double dbfs, const std::string& format, const std::string& url)
    {
        return { "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                 testsupport::sineSource (dbfs, 2, 48000, senderSeconds).c_str(),
                 "-c:a", "aac", "-b:a", "192k", "-f", format.c_str(), url.c_str() };
    }

    /** Looks at the readings as the panel does until the momentary loudness has read `lufs`
        for a second in a row. */
    bool readsSteadily (StreamDecoder& decoder, LoudnessEngine& engine, double lufs, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
        int ticksAtLevel = 0;

        while (Clock::now() < deadline && ticksAtLevel < 30)
        {
            ticksAtLevel = std::abs (levelOf (engine.getReadings().momentary) - lufs) < 0.05 ? ticksAtLevel + 1 : 0;
            std::this_thread::sleep_for (std::chrono::milliseconds (msPerLook));
        }

        if (ticksAtLevel < 30)
            ADD_FAILURE() << "momentary " << levelOf (engine.getReadings().momentary) << ", status " << decoder.getStatus();

        return ticksAtLevel >= 30;
    }

    class StreamTransports : public ::testing::Test
    {
    protected:
        void SetUp() override   { ASSERT_TRUE (FfmpegLibrary::load()); }

        LoudnessEngine engine;
        StreamDecoder decoder;
    };
}

//==============================================================================
TEST (StreamProtocolRules, UserUrlsMayUseTheBroadcastTransportsButWhatTheyReferToStaysNarrow)
{
    struct Case { const char* url; bool allowed; };
    const Case cases[] = {
        { "https://example.invalid/a.m3u8", true },  { "HTTP://example.invalid/a.mp3", true },
        { "udp://239.1.1.1:5000", true },            { "rtp://239.1.1.1:5004", true },
        { "srt://example.invalid:9000", true },      { "rtmp://example.invalid/live/a", true },
        { "rtmps://example.invalid/live/a", true },  { "tcp://example.invalid:9000", true },
        { "file:///tmp/a.m3u8", true },              { "/tmp/a.m3u8", true },
        { "ftp://example.invalid/a.mp3", false },    { "pipe://0", false },
        { "concat://a|b", false },                   { "subfile://a", false },
        { "data://text/plain,a", false },            { "gopher://example.invalid/", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        std::string reason;
        EXPECT_EQ (StreamProtocols::isAllowed (c.url, reason), c.allowed);
        EXPECT_EQ (reason.empty(), c.allowed) << reason;

        const std::string whitelist = StreamProtocols::whitelistFor (c.url);
        EXPECT_EQ (whitelist.empty(), ! c.allowed);

        // Only what the user typed as a local path may open local files, whatever a playlist names.
        const bool local = StreamProtocols::schemeOf (c.url).empty() || StreamProtocols::schemeOf (c.url) == "file";
        for (const auto* localProtocol : { "file", "pipe", "subfile", "concat", "data" })
            EXPECT_EQ (("," + whitelist + ",").find ("," + std::string (localProtocol) + ",") != std::string::npos,
                       local && (std::string (localProtocol) == "file" || std::string (localProtocol) == "data"))
                << localProtocol << " in " << whitelist;
    }
}

TEST_F (StreamTransports, ARefusedOrUnopenableUrlFailsForGoodAtOnceAndSaysWhy)
{
    struct Case { std::string url; const char* reasonStart; };
    const Case cases[] = {
        { "ftp://127.0.0.1/a.mp3",            "protocol not allowed: ftp" },
        { "GOPHER://127.0.0.1/",              "protocol not allowed: gopher" },
        { "concat:/etc/hostname|/etc/hostname", "cannot open this URL" },   // a local path to a protocol not allowed
        { "tcp://127.0.0.1",                  "cannot open this URL" },     // no port
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        LoudnessEngine caseEngine;
        StreamDecoder caseDecoder;
        caseDecoder.setEngine (&caseEngine);
        caseDecoder.start (c.url);

        ASSERT_TRUE (caseDecoder.waitForThreadToExit (5000));
        juce::String reason;
        EXPECT_EQ (caseDecoder.getEnding (reason), Ending::failedForGood);
        EXPECT_TRUE (reason.startsWith (c.reasonStart)) << reason;
        EXPECT_EQ (caseEngine.getFramesAnalysed(), 0u);
    }
}

TEST_F (StreamTransports, MpegTsOverUdpIsMeasured)
{
    const auto url = "udp://127.0.0.1:" + std::to_string (testsupport::freeLoopbackPort (SOCK_DGRAM));
    decoder.setEngine (&engine);
    decoder.start (url);

    Helper sender (ffmpegSending (-20.0, "mpegts", url + "?pkt_size=1316"));
    ASSERT_TRUE (sender.process.isRunning());

    EXPECT_TRUE (readsSteadily (decoder, engine, -20.0, 15000));
    EXPECT_TRUE (decoder.isLive());
}

TEST_F (StreamTransports, AnSrtFeedFromAListenerIsMeasured)
{
    const auto address = "srt://127.0.0.1:" + std::to_string (testsupport::freeLoopbackPort (SOCK_DGRAM));
    Helper sender (ffmpegSending (-20.0, "mpegts", address + "?mode=listener"));
    ASSERT_TRUE (sender.process.isRunning());
    decoder.setEngine (&engine);

    // The listener takes a moment to come up: an attempt before it refuses, as a feed not yet there would.
    const auto deadline = Clock::now() + std::chrono::seconds (10);
    do
    {
        decoder.start (address);
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
    }
    while (! decoder.isThreadRunning() && Clock::now() < deadline);

    EXPECT_TRUE (readsSteadily (decoder, engine, -20.0, 15000));
}

TEST_F (StreamTransports, HttpsThroughAWebProxyIsMeasured)
{
   #if defined (__SANITIZE_ADDRESS__)
    // FFmpeg 5.1's HTTP proxy never frees the HTTP version it reads from the proxy's answer
    // (http_version, a few bytes a connection): LeakSanitizer reports it at exit, and its
    // frames, in a library without symbols, cannot be told from other leaks of libavformat.
    // The optimised build runs this case.
    GTEST_SKIP() << "FFmpeg's HTTP proxy leaks a few bytes a connection";
   #endif

    testsupport::TempFolder folder;
    const auto& f = folder.getFile();
    ASSERT_TRUE (testsupport::runFfmpeg (f, { "-f", "lavfi", "-i", testsupport::sineSource (-23.0, 2, 48000, 10.0),
                                              "-c:a", "libmp3lame", "-b:a", "320k", "sine.mp3" }));

    juce::ChildProcess makeCertificate;
    ASSERT_TRUE (makeCertificate.start (juce::StringArray { "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                            "-subj", "/CN=127.0.0.1", "-days", "1",
                                                            "-keyout", folder.path ("key.pem").c_str(),
                                                            "-out", folder.path ("cert.pem").c_str() }, 0));
    ASSERT_TRUE (makeCertificate.waitForProcessToFinish (30000));
    ASSERT_EQ (makeCertificate.getExitCode(), 0u);

    // openssl's own test server serves the folder's files over https.
    const int port = testsupport::freeLoopbackPort (SOCK_STREAM);
    Helper server ({ "openssl", "s_server", "-quiet", "-accept", ("127.0.0.1:" + std::to_string (port)).c_str(),
                     "-cert", folder.path ("cert.pem").c_str(), "-key", folder.path ("key.pem").c_str(), "-WWW" }, f);
    ASSERT_TRUE (server.process.isRunning());

    testsupport::LoopbackConnectProxy proxy;
    ScopedEnvironmentVariable httpProxy ("http_proxy", juce::String (proxy.address()));
    ScopedEnvironmentVariable noProxy ("no_proxy", {});
    ScopedEnvironmentVariable noProxyUpper ("NO_PROXY", {});

    decoder.setEngine (&engine);
    const auto deadline = Clock::now() + std::chrono::seconds (10);
    do
    {
        decoder.start ("https://127.0.0.1:" + std::to_string (port) + "/sine.mp3");
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
    }
    while (! decoder.isThreadRunning() && engine.getFramesAnalysed() == 0 && Clock::now() < deadline);

    EXPECT_TRUE (readsSteadily (decoder, engine, -23.0, 15000));
    EXPECT_GE (proxy.tunnelsOpened(), 1);
}
