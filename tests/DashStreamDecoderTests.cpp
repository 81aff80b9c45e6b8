/*
 * Tests DashStreamDecoder against a loopback HTTP server that serves media made once by the ffmpeg
 * tool: static manifests with template, timeline and single-file addressing, live manifests whose
 * window follows the clock, and MPEG-TS chunks at two sample rates. DashDecoderTest gives each
 * test a fresh server on the shared media folder and connects its decoder to its engine. In
 * TearDown it stops the decoder before destroying the server, then checks that no new dash_seg_
 * files are left in the process's temporary folder. Tests start the decoder and poll request
 * counts or decoder state through waitUntil. They then check status, phase, ending, frame counts
 * and the integrated level, which should be near -23.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "metering/LoudnessEngine.h"
#include "streams/DashStreamDecoder.h"
#include "streams/DashManifest.h"
#include "streams/DecoderRun.h"
#include "streams/FfmpegLibrary.h"
#include "streams/PrivateTemporaryFolder.h"
#include "support/EngineReadings.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestMedia.h"

using testsupport::LoopbackHttpServer;
using Behaviour = LoopbackHttpServer::Behaviour;

namespace
{
    /** Media made once for all tests by the ffmpeg tool: -23 dBFS stereo 1 kHz sines (-23.0 LUFS). */
    class DashMedia
    {
    public:
        // Builds every piece of media in one && chain, so the first ffmpeg failure skips the rest
        // and leaves ok false, which SetUp asserts.
        DashMedia()
        {
            const auto sine20s = testsupport::sineSource (-23.0, 2, 48000, 20.0);
            const std::vector<std::string> aac { "-c:a", "aac", "-b:a", "160k" };

            // Template and timeline hold 20 s in 2-second segments (ten chunks, numbered 1 to 10
            // in the static test); live holds 40 s in 1-second segments. The "rate" folder gets
            // chunks 1 to 4 at 48000 Hz, then chunks 5 to 12 at 44100 Hz.
            ok = makeDash ("template", sine20s, 2, false)
              && makeDash ("timeline", sine20s, 2, true)
              && makeDash ("live", testsupport::sineSource (-23.0, 2, 48000, 40.0), 1, false)
              && ffmpeg ("single", { "-f", "lavfi", "-i", sine20s, "-c:a", "aac", "-b:a", "160k", "audio.mp4" })
              && makeTsSegments (48000, 4.0, 1) && makeTsSegments (44100, 8.0, 5);

            // Written after the ffmpeg runs: a manifest with one representation whose only media
            // is the BaseURL file, with no segment addressing.
            folder.getFile().getChildFile ("single/single.mpd")
                .replaceWithText ("<MPD><Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1\">"
                                  "<BaseURL>audio.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>");
        }

        // True only when every ffmpeg run in the constructor succeeded.
        bool ok = false;
        testsupport::TempFolder folder;

    private:
        // Fails if the subfolder can't be created; otherwise runs the tool for that folder, where
        // the server later finds the output under "/subfolder/".
        bool ffmpeg (const std::string& subfolder, const std::vector<std::string>& arguments)
        {
            auto dir = folder.getFile().getChildFile (subfolder);
            return dir.createDirectory() && testsupport::runFfmpeg (dir, arguments);
        }

        // The timeline flag chooses between SegmentTimeline and duration-numbered addressing; both
        // write static.mpd with the same init and chunk names.
        bool makeDash (const std::string& name, const std::string& source, int segmentSeconds, bool timeline)
        {
            return ffmpeg (name, { "-f", "lavfi", "-i", source, "-c:a", "aac", "-b:a", "160k", "-f", "dash",
                                   "-seg_duration", std::to_string (segmentSeconds), "-use_template", "1",
                                   "-use_timeline", timeline ? "1" : "0", "static.mpd" });
        }

        /** Self-contained one-second MPEG-TS segments "chunk-N.ts" from N = firstNumber on. */
        bool makeTsSegments (int sampleRate, double seconds, int firstNumber)
        {
            // Both calls write into "rate", so the second call's first number must follow the
            // first call's chunks.
            return ffmpeg ("rate", { "-f", "lavfi", "-i", testsupport::sineSource (-23.0, 2, sampleRate, seconds),
                                     "-c:a", "aac", "-b:a", "160k", "-f", "segment", "-segment_time", "1",
                                     "-segment_format", "mpegts", "-segment_start_number", std::to_string (firstNumber),
                                     "chunk-%d.ts" });
        }
    };

    // The function-local static builds the media on first use and shares it across all tests, so
    // ffmpeg runs only once per process.
    DashMedia& media()
    {
        static DashMedia instance;
        return instance;
    }

    // Collects bare file names, so TearDown can compare the sets taken before and after a test.
    std::set<juce::String> segmentFilesInTempFolder()
    {
        std::set<juce::String> names;

        // The decoder writes its segments into the run's own folder.
        for (const auto& file : PrivateTemporaryFolder::ofThisProcess().findChildFiles (juce::File::findFiles, false, "dash_seg_*"))
            names.insert (file.getFileName());

        return names;
    }

    /** A live manifest whose window follows the clock: 1-second segments numbered from 1 since
        availabilityStartTime, which lies `secondsAgo` before now. */
    std::string liveManifest (double secondsAgo, const std::string& media, const std::string& initialization,
                              int durationSeconds = 1)
    {
        // availabilityStartTime lies secondsAgo before now; with 1-second segments and 4.0 seconds
        // ago, the live test below expects segment 4 as the newest.
        const auto start = juce::Time (juce::Time::currentTimeMillis() - (juce::int64) (secondsAgo * 1000.0));
        return "<MPD type=\"dynamic\" availabilityStartTime=\"" + start.toISO8601 (true).toStdString() + "\">"
               "<Period><AdaptationSet contentType=\"audio\"><Representation id=\"0\" mimeType=\"audio/mp4\" bandwidth=\"160000\">"
               "<SegmentTemplate timescale=\"1\" duration=\"" + std::to_string (durationSeconds) + "\" startNumber=\"1\""
               " initialization=\"" + initialization + "\" media=\"" + media + "\"/>"
               "</Representation></AdaptationSet></Period></MPD>";
    }

    /** A live manifest that lists its segments (refreshed every second). */
    std::string liveListManifest()
    {
        // Has no availabilityStartTime and lists only chunks 1 and 2, so refreshes never bring new
        // segments.
        return "<MPD type=\"dynamic\" minimumUpdatePeriod=\"PT1S\"><Period><AdaptationSet contentType=\"audio\">"
               "<Representation id=\"0\" mimeType=\"audio/mp4\" bandwidth=\"160000\"><SegmentList>"
               "<Initialization sourceURL=\"init-stream0.m4s\"/><SegmentURL media=\"chunk-stream0-00001.m4s\"/>"
               "<SegmentURL media=\"chunk-stream0-00002.m4s\"/></SegmentList></Representation></AdaptationSet></Period></MPD>";
    }

    // $RepresentationID$ 0 and $Number%05d$ 3 give "chunk-stream0-00003.m4s".
    const std::string liveMedia = "chunk-stream$RepresentationID$-$Number%05d$.m4s";
    const std::string liveInit = "init-stream$RepresentationID$.m4s";

    // For example, 7 gives "/live/chunk-stream0-00007.m4s". Callers take substr(5) to drop "/live"
    // and keep the leading slash, or substr(6) to get a bare file name.
    std::string liveChunk (int number)
    {
        char name[64];
        std::snprintf (name, sizeof (name), "/live/chunk-stream0-%05d.m4s", number);
        return name;
    }

    using Clock = std::chrono::steady_clock;

    double millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    class DashDecoderTest : public ::testing::Test
    {
    protected:
        // An ASSERT failing here skips the test body. The snapshot of segment files is taken
        // before any run can create one.
        void SetUp() override
        {
            ASSERT_TRUE (FfmpegLibrary::load());
            ASSERT_TRUE (media().ok) << "ffmpeg could not make the test media";
            filesBefore = segmentFilesInTempFolder();
            server = std::make_unique<LoopbackHttpServer> (media().folder.path());
            decoder.setEngine (&engine);
        }

        void TearDown() override
        {
            // Stops the decoder first, so its thread isn't left downloading from a server that is
            // being destroyed, and its segment files are gone before they are counted.
            decoder.stop();
            server.reset();

            std::set<juce::String> left;

            for (const auto& name : segmentFilesInTempFolder())
                if (filesBefore.count (name) == 0)
                    left.insert (name);

            EXPECT_TRUE (left.empty()) << "temporary segment files left behind: " << left.size();
        }

        /** Waits until the condition holds, while the decoder's thread measures; false after the time limit. */
        bool waitUntil (const std::function<bool()>& condition, int limitMs = 60000)
        {
            // The condition is checked before the time limit and then every 2 ms, so a condition
            // already true returns at once.
            const auto start = Clock::now();

            while (! condition())
            {
                if (millisecondsSince (start) > limitMs)
                    return false;

                juce::Thread::sleep (2);
            }

            return true;
        }

        /** Plays a whole static manifest, at the pace it would be heard. */
        void playToTheEnd (const std::string& path)
        {
            // A failed ASSERT here returns only from this helper; the calling test's later checks
            // still run.
            decoder.start (server->url (path));
            ASSERT_TRUE (waitUntil ([this] { return ! decoder.isThreadRunning(); }));
        }

        // A result of 1 shows that no live chunk up to lastNumber was requested twice.
        int maxRequestsOfOneLiveChunk (int lastNumber) const
        {
            int most = 0;

            for (int n = 1; n <= lastNumber; ++n)
                most = std::max (most, server->requestCount (liveChunk (n)));

            return most;
        }

        // Counts distinct chunks requested at least once, however many times each was requested.
        int liveChunksFetched (int lastNumber) const
        {
            int fetched = 0;

            for (int n = 1; n <= lastNumber; ++n)
                fetched += server->requestCount (liveChunk (n)) > 0 ? 1 : 0;

            return fetched;
        }

        // Members are destroyed in reverse order, so the decoder goes before the engine it points
        // to, and both go before filesBefore.
        std::set<juce::String> filesBefore;
        std::unique_ptr<LoopbackHttpServer> server;
        LoudnessEngine engine;
        DashStreamDecoder decoder;
    };
}

//==============================================================================
class DashStaticTest : public DashDecoderTest, public ::testing::WithParamInterface<const char*> {};

// Each addressing form plays ten 2-second segments, and the init segment and every chunk must be
// requested exactly once.
TEST_P (DashStaticTest, MeasuresTheSineAt23Lufs)
{
    const std::string name = GetParam();
    playToTheEnd ("/" + name + "/static.mpd");

    EXPECT_EQ (decoder.getStatus(), "Stopped");
    EXPECT_EQ (decoder.getPhase(), AudioStreamDecoder::Phase::stopped);
    EXPECT_EQ (decoder.getSampleRate(), 48000);
    EXPECT_EQ (decoder.getNumChannels(), 2);
    EXPECT_NEAR (levelOf (engine.getReadings().integrated), -23.0, 0.2);
    EXPECT_EQ (server->requestCount ("/" + name + "/init-stream0.m4s"), 1);

    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ (server->requestCount ("/" + name + "/chunk-stream0-" + juce::String (n).paddedLeft ('0', 5).toStdString() + ".m4s"), 1)
            << "segment " << n;
}

INSTANTIATE_TEST_SUITE_P (Addressing, DashStaticTest, ::testing::Values ("template", "timeline"));

TEST_F (DashDecoderTest, SingleFileManifestPlaysAsOneSegment)
{
    playToTheEnd ("/single/single.mpd");

    EXPECT_EQ (decoder.getStatus(), "Stopped");
    EXPECT_EQ (server->requestCount ("/single/audio.mp4"), 1);
    EXPECT_NEAR (levelOf (engine.getReadings().integrated), -23.0, 0.2);
}

TEST_F (DashDecoderTest, MissingThirdSegmentEndsTheRunAfterTwo)
{
    // With chunk 3 answered 404, the run ends normally ("Stopped") rather than failing, and never
    // asks for chunk 4.
    server->setBehaviour ("/template/chunk-stream0-00003.m4s", { Behaviour::Kind::status, 0, 404 });
    playToTheEnd ("/template/static.mpd");

    EXPECT_EQ (decoder.getStatus(), "Stopped");
    EXPECT_EQ (decoder.getPhase(), AudioStreamDecoder::Phase::stopped);
    EXPECT_EQ (server->requestCount ("/template/chunk-stream0-00002.m4s"), 1);
    EXPECT_EQ (server->requestCount ("/template/chunk-stream0-00003.m4s"), 1);
    EXPECT_EQ (server->requestCount ("/template/chunk-stream0-00004.m4s"), 0);
    EXPECT_NEAR (levelOf (engine.getReadings().integrated), -23.0, 0.3);   // the two segments were measured
}

TEST_F (DashDecoderTest, ManifestFailuresEndTheRun)
{
    using Ending = AudioStreamDecoder::Ending;
    // A null path means a refused URL with no server; a null body means the test sets the body
    // itself or leaves it unset.
    struct Case { const char* path; const char* body; const char* expected; Ending ending; };

    const Case cases[] = {
        { "/text.mpd",   "hello",          "MPD XML parse error", Ending::failedForGood },
        { "/empty.mpd",  "",               "Empty MPD response", Ending::failedForGood },
        { "/video.mpd",  "<MPD><Period><AdaptationSet mimeType=\"video/mp4\"/></Period></MPD>", "No audio in MPD",
                         Ending::failedForGood },
        { "/nolist.mpd", "<MPD><Period><AdaptationSet mimeType=\"audio/mp4\"><SegmentList/></AdaptationSet></Period></MPD>",
                         "No segments found in MPD", Ending::failedForGood },
        { "/slow.mpd",   nullptr,          "MPD download timed out", Ending::dropped },
        { nullptr,       nullptr,          "Failed to download MPD", Ending::dropped },
    };

    // A manifest that comes one byte every 5 ms for half a minute: fast enough for the web
    // client to go on waiting, never quiet long enough to time out a read.
    server->setBody ("/slow.mpd", liveListManifest() + std::string (6000, ' '), "application/dash+xml");
    // The padding of 6000 spaces at one byte per 5 ms takes 30 s, longer than the decoder's
    // manifest limit, since "MPD download timed out" is expected.
    server->setBehaviour ("/slow.mpd", { Behaviour::Kind::trickle, 0, 500, 5 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        juce::String reported;
        // Captures reported by reference; it is reassigned for each case, so it holds only this
        // case's last status.
        decoder.statusCallback = [&reported] (const juce::String& text) { reported = text; };

        if (c.body != nullptr)
            server->setBody (c.path, c.body, "application/dash+xml");

        decoder.start (c.path != nullptr ? server->url (c.path) : LoopbackHttpServer::refusedUrl ("/gone.mpd"));
        // The manifest limit plus 15 s leaves room for the slow case to reach its own timeout.
        ASSERT_TRUE (decoder.waitForThreadToExit (maxDashManifestMs + 15000));

        juce::String reason;
        EXPECT_EQ (decoder.getStatus(), juce::String (c.expected));
        EXPECT_EQ (decoder.getPhase(), AudioStreamDecoder::Phase::failed);
        EXPECT_EQ (reported, juce::String (c.expected));
        // Content errors in the table end as failedForGood, while timeouts and refused connections
        // end as dropped.
        EXPECT_EQ (decoder.getEnding (reason), c.ending);
        decoder.stop();
        // Stopping and releasing stalls between cases keeps one case's run or held connection from
        // reaching the next.
        server->releaseStalls();
    }
}

TEST_F (DashDecoderTest, ALiveRunWhoseSegmentsKeepFailingIsDroppedToBeOpenedAgain)
{
    // The newest published segment plays; every later one is missing.
    server->setBody ("/live/failing.mpd", liveManifest (4.0, liveMedia, liveInit));

    // Numbers 5 to 60 cover every segment that becomes due during the 40-second wait, so nothing
    // after segment 4 can ever play.
    for (int n = 5; n <= 60; ++n)
        server->setBehaviour (liveChunk (n), { Behaviour::Kind::status, 0, 404 });

    decoder.start (server->url ("/live/failing.mpd"));
    ASSERT_TRUE (waitUntil ([this] { return ! decoder.isThreadRunning(); }, 40000));

    juce::String reason;
    // A frame count above zero shows that segment 4 was measured before the failures began.
    EXPECT_GT (engine.getFramesAnalysed(), 0u);
    EXPECT_EQ (decoder.getEnding (reason), AudioStreamDecoder::Ending::dropped);
    // The reason text truncates audioOverdueMs to whole seconds; for example, 12500 would read "no
    // audio for 12 s".
    EXPECT_EQ (reason, "no audio for " + juce::String ((int) (audioOverdueMs / 1000.0)) + " s");
}

//==============================================================================
TEST_F (DashDecoderTest, LiveWindowIsFollowedAndEverySegmentMeasuredOnce)
{
    server->setBody ("/live/live.mpd", liveManifest (4.0, liveMedia, liveInit));
    decoder.start (server->url ("/live/live.mpd"));

    // The newest published segment (4) first, then one more a second.
    ASSERT_TRUE (waitUntil ([this] { return server->requestCount ("/live/live.mpd") >= 2; }));

    // One refresh fails: the manifest in hand is kept and measuring goes on.
    server->setBehaviour ("/live/live.mpd", { Behaviour::Kind::closeAtOnce }, 1);
    // Two more manifest requests means the failing refresh and at least one after it.
    const auto manifestsBefore = server->requestCount ("/live/live.mpd");
    ASSERT_TRUE (waitUntil ([&] { return server->requestCount ("/live/live.mpd") >= manifestsBefore + 2; }, 15000));
    const auto fetchedAfterFailure = liveChunksFetched (40);
    // Still decoding after the failed refresh, so that failure did not end the run.
    EXPECT_EQ (decoder.getPhase(), AudioStreamDecoder::Phase::decoding);

    // Two more chunks after the failure show that the kept manifest is still followed.
    ASSERT_TRUE (waitUntil ([&] { return liveChunksFetched (40) >= fetchedAfterFailure + 2; }, 15000));
    decoder.stop();

    EXPECT_GE (server->requestCount ("/live/live.mpd"), 3);   // the first, the failed one and at least one more
    EXPECT_EQ (server->requestCount ("/live/init-stream0.m4s"), 1);
    EXPECT_EQ (server->requestCount (liveChunk (1)), 0);   // before the first window
    // Overlapping windows from successive refreshes must not make any chunk download twice.
    EXPECT_EQ (maxRequestsOfOneLiveChunk (40), 1);
    EXPECT_GE (liveChunksFetched (40), 4);
    EXPECT_NEAR (levelOf (engine.getReadings().integrated), -23.0, 0.3);
}

TEST_F (DashDecoderTest, LiveFormatChangeRepreparesTheEngineOnlyThen)
{
    // Chunks 1-4 are 48000 Hz, 5-12 are 44100 Hz, each a complete file. Every prepare starts
    // the readings afresh, so the engine's rate changes once and its readings are emptied once.
    server->setBody ("/rate/live.mpd", liveManifest (3.0, "chunk-$Number$.ts", ""));
    // The manifest sits in /rate, so "chunk-$Number$.ts" resolves there. The empty initialization
    // fits the self-contained TS chunks.
    decoder.start (server->url ("/rate/live.mpd"));

    int rateChanges = 0, lastRate = 0;

    // Samples the engine's rate every 2 ms. Its first non-zero rate is not counted: 0 to 48000
    // adds nothing, 48000 to 44100 adds one.
    const bool reachedChunk9 = waitUntil ([&]
    {
        const auto rate = engine.getSampleRate();
        rateChanges += rate != lastRate && lastRate != 0 ? 1 : 0;
        lastRate = rate;
        // Chunk 9 lies past the switch to 44100 Hz at chunk 5, so the change has been reached by
        // then.
        return server->requestCount ("/rate/chunk-9.ts") > 0;
    }, 20000);

    decoder.stop();
    // Checked after stop(), so the thread is stopped even when the wait ran out.
    ASSERT_TRUE (reachedChunk9);
    EXPECT_EQ (rateChanges, 1);
    EXPECT_EQ (lastRate, 44100);
    EXPECT_EQ (decoder.getSampleRate(), 44100);
    EXPECT_EQ (decoder.getNumChannels(), 2);
}

//==============================================================================
TEST_F (DashDecoderTest, StopReturnsPromptlyWhereverTheThreadWaits)
{
    // arrange sets up the server; isWaiting is polled until the thread is inside the wait under
    // test.
    struct Case
    {
        const char* name;
        std::function<void (LoopbackHttpServer&)> arrange;
        std::string path;
        std::function<bool (LoopbackHttpServer&, const DashStreamDecoder&)> isWaiting;
    };

    const Case cases[] = {
        { "live wait",
          [] (LoopbackHttpServer& s) { s.setBody ("/live/slow.mpd", liveManifest (40.0, liveMedia, liveInit, 10)); },
          "/live/slow.mpd",
          [] (LoopbackHttpServer& s, const DashStreamDecoder&) { return s.requestCount (liveChunk (4)) > 0; } },
        { "stalled manifest fetch",
          [] (LoopbackHttpServer& s) { s.setBehaviour ("/stalled.mpd", { Behaviour::Kind::stallBeforeHeaders }); },
          "/stalled.mpd",
          [] (LoopbackHttpServer& s, const DashStreamDecoder&) { return s.stalledConnections() > 0; } },
        { "stalled segment download",
          [] (LoopbackHttpServer& s) { s.setBehaviour ("/template/chunk-stream0-00002.m4s", { Behaviour::Kind::stallAfterBytes, 1000 }); },
          "/template/static.mpd",
          [] (LoopbackHttpServer& s, const DashStreamDecoder&) { return s.stalledConnections() > 0; } },
        { "pause after a failed refresh",
          [] (LoopbackHttpServer& s) { s.setBody ("/live/failing.mpd", liveListManifest()); },
          "/live/failing.mpd",
          [] (LoopbackHttpServer& s, const DashStreamDecoder& d)
          {
              // Every refresh after the first fetch fails.
              if (s.requestCount ("/live/failing.mpd") == 1)
                  s.setBehaviour ("/live/failing.mpd", { Behaviour::Kind::closeAtOnce });

              // This check is also the arrangement: once the first fetch is counted it makes every
              // later refresh fail, then waits for the failure status.
              return d.getStatus() == "Failed to download MPD";
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange (*server);
        decoder.start (server->url (c.path));

        ASSERT_TRUE (waitUntil ([&] { return c.isWaiting (*server, decoder); }, 20000));
        // Gives the thread time to settle into the wait, so stop() interrupts the wait itself and
        // not the moment before it.
        juce::Thread::sleep (300);   // well inside the wait

        const auto start = Clock::now();
        decoder.stop();
        // stop() must return within 200 ms, while the thread may take longer to finish.
        EXPECT_LT (millisecondsSince (start), 200.0);
        EXPECT_TRUE (decoder.waitForThreadToExit (10000));   // the interrupted run ends by itself
        EXPECT_EQ (decoder.getPhase(), AudioStreamDecoder::Phase::stopped);
        server->releaseStalls();
    }
}

//==============================================================================
TEST_F (DashDecoderTest, AStaticManifestIsMeasuredAtThePaceItWouldBeHeardAndEndsAfterItsLastSample)
{
    // 20 seconds of audio in ten segments: measured as it would be heard, so half-way through
    // the run is still going, and when it ends every frame has been measured.
    constexpr double seconds = 20.0;
    const auto start = Clock::now();
    decoder.start (server->url ("/template/static.mpd"));

    ASSERT_TRUE (waitUntil ([&] { return millisecondsSince (start) >= seconds * 1000.0 / 2; }, 60000));
    EXPECT_TRUE (decoder.isThreadRunning()) << "half of the audio's length has passed";
    // At the halfway point, fewer than 0.75 × 20 × 48000 = 720000 frames may have been measured;
    // decoding the whole file at once would exceed that.
    EXPECT_LT ((double) engine.getFramesAnalysed(), 0.75 * seconds * 48000.0);

    ASSERT_TRUE (waitUntil ([this] { return ! decoder.isThreadRunning(); }, 60000));
    juce::String reason;
    EXPECT_EQ (decoder.getEnding (reason), AudioStreamDecoder::Ending::onDemandEnd);
    // 20 × 48000 = 960000 frames, give or take 2400.
    EXPECT_NEAR ((double) engine.getFramesAnalysed(), seconds * 48000.0, 0.05 * 48000.0);
    EXPECT_NEAR (levelOf (engine.getReadings().integrated), -23.0, 0.2);
}

TEST_F (DashDecoderTest, ALiveStreamIsMeasuredAsItsSegmentsArePublished)
{
    // A live server publishes the next 2-second segment every 2 seconds and answers 404 for
    // segments not published yet. Its clock is an hour off ours: the client has to go by the
    // server's Date header or by the manifest's UTCTiming.
    struct Case { const char* name; bool timeline; int clockOffsetSeconds; bool utcTiming; };
    const Case cases[] = { { "template numbered by the clock, Date header", false, 3600, false },
                           { "template numbered by the clock, UTCTiming", false, -3600, true },
                           { "timeline", true, 3600, false } };

    constexpr int segmentsPublished = 7;
    // substr(6) drops "/live/", leaving the chunk file name inside the template folder.
    const auto segmentFile = [] (int n) { return media().folder.getFile().getChildFile ("template").getChildFile (liveChunk (n).substr (6)); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopbackHttpServer live;
        live.setClockOffset (c.clockOffsetSeconds);

        // The server's clock is ours plus the case's offset, so segment timing must follow this
        // clock and not the local one.
        const auto serverNow = [&] { return juce::Time (juce::Time::currentTimeMillis() + (juce::int64) c.clockOffsetSeconds * 1000); };
        const auto start = serverNow().toMilliseconds();
        // Starting availability 2000 ms before now makes segment 1 complete at once.
        const auto availabilityStart = juce::Time (start - 2000).toISO8601 (true).toStdString();   // segment 1 is due now

        const auto manifest = [&] (int published)
        {
            const std::string timing = c.utcTiming ? "<UTCTiming schemeIdUri=\"urn:mpeg:dash:utc:http-iso:2014\" value=\"/time\"/>" : "";
            // With S t=0 d=2 r=published-1 the timeline lists exactly the published segments; for
            // example, 3 published gives r=2, three 2-second segments.
            const std::string timeline = "<SegmentTimeline><S t=\"0\" d=\"2\" r=\"" + std::to_string (published - 1) + "\"/></SegmentTimeline>";
            return "<MPD type=\"dynamic\" availabilityStartTime=\"" + availabilityStart + "\" minimumUpdatePeriod=\"PT2S\""
                   " timeShiftBufferDepth=\"PT30S\"><Period start=\"PT0S\"><AdaptationSet contentType=\"audio\">"
                   "<Representation id=\"0\" mimeType=\"audio/mp4\" bandwidth=\"160000\">"
                   "<SegmentTemplate timescale=\"1\"" + std::string (c.timeline ? "" : " duration=\"2\"") + " startNumber=\"1\""
                   " initialization=\"init-stream0.m4s\" media=\"chunk-stream0-$Number%05d$.m4s\">"
                   + (c.timeline ? timeline : std::string()) + "</SegmentTemplate></Representation></AdaptationSet></Period>"
                   + timing + "</MPD>";
        };

        juce::MemoryBlock bytes;
        ASSERT_TRUE (media().folder.getFile().getChildFile ("template/init-stream0.m4s").loadFileAsData (bytes));
        live.setBody ("/init-stream0.m4s", std::string ((const char*) bytes.getData(), bytes.getSize()));

        int published = 0;
        // Each call updates /time. Segment k+1 is published once server time reaches start + k ×
        // 2000 ms, so segment 1 appears at once, and the manifest is rewritten after each segment.
        const auto publishDue = [&]
        {
            live.setBody ("/time", serverNow().toISO8601 (true).toStdString());

            while (published < segmentsPublished && serverNow().toMilliseconds() >= start + published * 2000)
            {
                juce::MemoryBlock segment;
                segmentFile (published + 1).loadFileAsData (segment);
                // substr(5) drops "/live", so chunks are served from the server's root.
                live.setBody (liveChunk (published + 1).substr (5), std::string ((const char*) segment.getData(), segment.getSize()));
                ++published;
                live.setBody ("/live.mpd", manifest (published));
            }
        };

        // Publishing before the start makes the manifest exist when it is first fetched.
        publishDue();
        LoudnessEngine liveEngine;
        DashStreamDecoder liveDecoder;
        liveDecoder.setEngine (&liveEngine);
        liveDecoder.start (live.url ("/live.mpd"));

        // Measured on the decoder's thread as each segment arrives.
        const auto began = Clock::now();

        // The loop runs for 7 × 2000 + 500 = 14500 ms, publishing any due segments every 10 ms.
        while (millisecondsSince (began) < 2000.0 * segmentsPublished + 500.0)
        {
            publishDue();
            juce::Thread::sleep (10);
        }

        liveDecoder.stop();
        const auto analysed = (std::size_t) liveEngine.getFramesAnalysed();

        // At least 5 × 2 × 48000 = 480000 frames, allowing the first and last segments to be
        // missed.
        EXPECT_GE (analysed, (std::size_t) (segmentsPublished - 2) * 2 * 48000) << liveDecoder.getStatus();
        // At most 7 × 96000 + 4800 = 676800 frames, so no segment was measured twice.
        EXPECT_LE (analysed, (std::size_t) segmentsPublished * 2 * 48000 + 4800);   // nothing measured twice
        EXPECT_EQ (live.requestCount ("/init-stream0.m4s"), 1);
        EXPECT_NEAR (levelOf (liveEngine.getReadings().integrated), -23.0, 0.3);
    }
}
