// Servers that never end a playlist, trickle one, or freeze a live stream: the run ends, says
// why, and never grows without bound meanwhile. Real FFmpeg against a server on 127.0.0.1.
#include "metering/LoudnessEngine.h"
#include "streams/DecoderRun.h"
#include "streams/InputWatch.h"
#include "streams/StreamDecoder.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

using testsupport::LoopbackHttpServer;
using Kind = LoopbackHttpServer::Behaviour::Kind;
using Ending = AudioStreamDecoder::Ending;
using Clock = std::chrono::steady_clock;

namespace
{
    // Integer division gives 33 ms between looks.
    constexpr int msPerLook = 1000 / 30;   // how often the run is looked at, as a panel does
    // 200 * 1024 kB is 200 MiB.
    constexpr long mostGrowthKb = 200 * 1024;           // what a run may add to the process at most

    // Reads the process's resident size from the VmRSS line of /proc/self/status. After the
    // six-character prefix, stol skips the leading blanks and stops at the " kB" unit. The
    // function returns 0 if no such line is found.
    long residentKb()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stol (line.substr (6));

        return 0;
    }

    // ending and reason are filled only when ended is true. A run cut short by the timeout or by
    // memory growth keeps the defaults.
    struct RunEnd
    {
        bool ended = false;
        Ending ending = Ending::dropped;
        juce::String reason;
        std::size_t framesAnalysed = 0;
        long growthKb = 0;     // the most the process grew by while the run went on
        bool live = false;
        std::string status;
    };

    /** Plays the URL and calls `each` once a tick with the frames analysed so far, until the
        run ends. */
    RunEnd playUntilEnded (const std::string& url, int timeoutMs,
                           const std::function<void (std::size_t framesSoFar)>& each = {})
    {
        // The engine and decoder are local, so each call measures a fresh run and the decoder is
        // stopped before they go out of scope.
        LoudnessEngine engine;
        StreamDecoder decoder;
        decoder.setEngine (&engine);
        decoder.start (url);

        RunEnd end;
        const auto before = residentKb();
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        while (Clock::now() < deadline)
        {
            // The frame count and memory growth are sampled before `each` runs and before the
            // thread check, so a run that ends in this tick still gets its last sample.
            end.framesAnalysed = (std::size_t) engine.getFramesAnalysed();
            end.growthKb = std::max (end.growthKb, residentKb() - before);

            if (end.growthKb > mostGrowthKb)
                break;   // failed already: stop before the machine runs out of memory

            if (each != nullptr)
                each (end.framesAnalysed);

            if (! decoder.isThreadRunning())
            {
                end.ended = true;
                end.ending = decoder.getEnding (end.reason);
                // The frame count is read again once the thread has ended, because frames analysed
                // since the top of this tick would otherwise be missed.
                end.framesAnalysed = (std::size_t) engine.getFramesAnalysed();
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (msPerLook));
        }

        // These values are read before stop(), so they describe the run as it ended rather than as
        // it was stopped.
        end.live = decoder.isLive();
        end.status = decoder.getStatus();
        decoder.stop();
        return end;
    }

    std::string repeated (const std::string& text, int times)
    {
        std::string all;
        for (int i = 0; i < times; ++i)
            all += text;
        return all;
    }

    // The function-local static builds the HLS media once for every test in this file. made
    // records whether the ffmpeg tool succeeded, and SetUp checks it.
    struct Media
    {
        testsupport::TempFolder folder;
        bool made = testsupport::makeSineHls (folder.getFile(), 8.0);

        static Media& get()
        {
            static Media media;
            return media;
        }
    };

    class StreamDecoderBounds : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (FfmpegLibrary::load());
            ASSERT_TRUE (Media::get().made) << "the ffmpeg tool could not make the test media";
        }

        LoopbackHttpServer server { Media::get().folder.path() };
    };

    // Neither line adds an end tag, so a playlist built from them stays open unless a case appends
    // #EXT-X-ENDLIST. Every entry names the same segment.
    const std::string playlistHead = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
    const std::string onePlaylistEntry = "#EXTINF:2.0,\nhls_000.ts\n";
}

//==============================================================================
TEST (InputWatchRules, TellsWholeReadBodiesByTheirFirstBytesAndBoundsThem)
{
    struct Case { const char* bytes; InputWatch::Kind kind; };
    const Case kinds[] = {
        { "#EXTM3U\n#EXTINF:2,\na.ts\n",          InputWatch::Kind::wholeBody },
        { "\xef\xbb\xbf  \r\n#EXTM3U\n",           InputWatch::Kind::wholeBody },
        { "<?xml version=\"1.0\"?><MPD/>",          InputWatch::Kind::wholeBody },
        { "<MPD xmlns=\"urn:mpeg:dash\">",          InputWatch::Kind::wholeBody },
        { "#EXTM",                                  InputWatch::Kind::unknown },   // too short to tell yet
        { "",                                       InputWatch::Kind::unknown },
        { "G\x40\x11\x10",                          InputWatch::Kind::media },     // an MPEG-TS packet
        { "ID3\x04",                                InputWatch::Kind::media },
        { "#EXTINF:2,\n",                           InputWatch::Kind::media },     // no playlist without its tag
    };

    for (const auto& c : kinds)
    {
        SCOPED_TRACE (c.bytes);
        EXPECT_EQ (InputWatch::kindOfBody (reinterpret_cast<const std::uint8_t*> (c.bytes), std::strlen (c.bytes)), c.kind);
    }

    // The boundaries follow from the judgements below. Exactly the maximum bytes and milliseconds
    // are within bounds. One byte more is too large even after the body has ended. Lateness counts
    // only while the body is still arriving. Media and unknown bodies are never judged.
    constexpr auto most = InputWatch::maxWholeBodyBytes;
    constexpr auto longest = InputWatch::maxWholeBodyMs;
    using K = InputWatch::Kind;
    using V = InputWatch::Verdict;

    struct Judgement { K kind; std::int64_t bytes; double elapsedMs; bool ended; V verdict; };
    const Judgement judgements[] = {
        { K::wholeBody, most,     longest,     false, V::withinBounds },
        { K::wholeBody, most + 1, 1.0,         false, V::tooLarge },
        { K::wholeBody, most + 1, 1.0,         true,  V::tooLarge },
        { K::wholeBody, 100,      longest + 1, false, V::tooSlow },
        { K::wholeBody, 100,      longest + 1, true,  V::withinBounds },   // it arrived; only its reader was slow
        { K::media,     most * 100, longest * 100, false, V::withinBounds },
        { K::unknown,   most + 1, longest + 1, false, V::withinBounds },
    };

    for (const auto& j : judgements)
        EXPECT_EQ (InputWatch::judge (j.kind, j.bytes, j.elapsedMs, j.ended), j.verdict)
            << j.bytes << " bytes in " << j.elapsedMs << " ms";
}

//==============================================================================
TEST_F (StreamDecoderBounds, APlaylistWithoutEndOrThatTricklesEndsTheRunAndSaysWhy)
{
    // 1000 two-second entries are served with the endless behaviour, so a reader that waits for
    // the end of this playlist never gets it.
    const auto endlessEntries = repeated (onePlaylistEntry, 1000);
    server.setBody ("/endless.m3u8", playlistHead + endlessEntries, "application/vnd.apple.mpegurl");
    server.setBehaviour ("/endless.m3u8", { Kind::endless });

    // The master playlist names endless.m3u8 as its only variant, so the same size bound must
    // apply to a playlist that is reached through another one.
    server.setBody ("/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=160000,CODECS=\"mp4a.40.2\"\nendless.m3u8\n",
                    "application/vnd.apple.mpegurl");

    // One byte every 20 ms: never quiet for long enough to time out a read, and minutes in all.
    server.setBody ("/trickle.m3u8", playlistHead + repeated (onePlaylistEntry, 400) + "#EXT-X-ENDLIST\n",
                    "application/vnd.apple.mpegurl");
    // The body is 49 bytes of head, 400 entries of 24 bytes and a 15-byte end tag, 9664 bytes in
    // all. At one byte every 20 ms that takes about 193 s, well past the 60 s that playUntilEnded
    // waits, so only a download time limit can end this run.
    server.setBehaviour ("/trickle.m3u8", { Kind::trickle, 0, 500, 20 });

    struct Case { const char* name; std::string path; Ending ending; const char* reason; };
    const Case cases[] = {
        { "the playlist itself never ends", "/endless.m3u8",  Ending::failedForGood, "playlist too large" },
        { "a variant playlist never ends",  "/master.m3u8",   Ending::failedForGood, "playlist too large" },
        { "the playlist trickles in",       "/trickle.m3u8",  Ending::dropped,       "playlist download timed out" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto end = playUntilEnded (server.url (c.path), 60000);

        ASSERT_TRUE (end.ended) << end.status;
        EXPECT_EQ (end.ending, c.ending);
        EXPECT_EQ (end.reason, c.reason);
        // Every case must also keep the process below the growth bound for as long as it runs.
        EXPECT_LT (end.growthKb, mostGrowthKb);
    }
}

TEST_F (StreamDecoderBounds, ALiveStreamThatStopsDeliveringAudioIsDroppedToBeOpenedAgain)
{
    // A live playlist (no end) of one segment: FFmpeg plays it and then waits for more.
    const auto live = playlistHead + "#EXT-X-MEDIA-SEQUENCE:0\n" + onePlaylistEntry;
    // Both paths serve the same one-segment live playlist. Only the trickling case later grows it.
    server.setBody ("/frozen.m3u8", live, "application/vnd.apple.mpegurl");
    server.setBody ("/trickling.m3u8", live, "application/vnd.apple.mpegurl");

    // Its next segment comes one byte every 500 ms, just under the read time-out.
    server.setBehaviour ("/hls_001.ts", { Kind::trickle, 0, 500, 500 });
    const auto withTricklingSegment = live + "#EXTINF:2.0,\nhls_001.ts\n";

    struct Case { const char* name; std::string path; bool addsTricklingSegment; };
    const Case cases[] = {
        { "the playlist stops moving",            "/frozen.m3u8",    false },
        { "the next segment trickles in forever", "/trickling.m3u8", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto end = playUntilEnded (server.url (c.path), 60000, [&] (std::size_t framesSoFar)
        {
            // Once some audio has been measured, the playlist gains hls_001.ts, whose body
            // trickles. Setting the same body again on later ticks changes nothing.
            if (c.addsTricklingSegment && framesSoFar > 0)
                server.setBody (c.path, withTricklingSegment, "application/vnd.apple.mpegurl");
        });

        ASSERT_TRUE (end.ended) << end.status;
        EXPECT_GT (end.framesAnalysed, 0u);
        EXPECT_TRUE (end.live);
        EXPECT_EQ (end.ending, Ending::dropped);
        // The expected reason converts audioOverdueMs to whole seconds by truncation, so the text
        // must be built the same way as the decoder builds it.
        EXPECT_EQ (end.reason, "no audio for " + juce::String ((int) (audioOverdueMs / 1000.0)) + " s");
        // Releases connections still held by the trickling segment before the next case uses the
        // server.
        server.releaseStalls();
    }
}
