// Playing streams through FFmpeg into a loudness engine: real media made by the ffmpeg tool,
// served over HTTP on 127.0.0.1, measured on the decoder's own thread.
#include "metering/LoudnessEngine.h"
#include "streams/StreamDecoder.h"
#include "support/EngineReadings.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using testsupport::LoopbackHttpServer;
using Kind = LoopbackHttpServer::Behaviour::Kind;
using Clock = std::chrono::steady_clock;

namespace
{
    // Polls every 5 ms. A condition that is already true returns at once. false is returned only
    // after the deadline has passed with the condition still false.
    bool waitFor (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! condition())
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return true;
    }

    /** Waits until the decoder's run has ended (a stream with an end lasts as long as it plays);
        returns the frames the engine has analysed since it was made. */
    std::size_t waitUntilEnded (StreamDecoder& decoder, const LoudnessEngine& engine, int timeoutMs = 60000)
    {
        // EXPECT rather than ASSERT, so a run that is still going is reported and the caller still
        // gets the frame count.
        EXPECT_TRUE (decoder.waitForThreadToExit (timeoutMs)) << "the run is still going";
        return (std::size_t) engine.getFramesAnalysed();
    }

    int64_t millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    }

    //==============================================================================
    /** Media made once for all tests of this file. */
    struct Media
    {
        testsupport::TempFolder folder;
        bool made = false;

        // The && chain stops at the first ffmpeg run that fails, which leaves made false, and
        // SetUp then fails every test with that message.
        Media()
        {
            using testsupport::runFfmpeg;
            using testsupport::sineSource;
            const auto& f = folder.getFile();
            // The -23 dBFS, 48 kHz, 6 s stereo source is shared by the WAV, MP3, M4A and MP4 files
            // below.
            const auto stereo = sineSource (-23.0, 2, 48000, 6.0);

            made = testsupport::makeSineHls (f)
                && runFfmpeg (f, { "-f", "lavfi", "-i", stereo, "-c:a", "pcm_s16le", "sine.wav" })
                && runFfmpeg (f, { "-f", "lavfi", "-i", stereo, "-c:a", "libmp3lame", "-b:a", "320k", "sine.mp3" })
                && runFfmpeg (f, { "-f", "lavfi", "-i", stereo, "-c:a", "aac", "-b:a", "160k",
                                   "-movflags", "+faststart", "sine.m4a" })
                && runFfmpeg (f, { "-f", "lavfi", "-i", sineSource (-23.0, 1, 44100, 6.0),
                                   "-c:a", "libmp3lame", "-b:a", "320k", "mono.mp3" })
                && runFfmpeg (f, { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=6",
                                   "-f", "lavfi", "-i", stereo, "-map", "0:v", "-map", "1:a",
                                   "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "160k", "av.mp4" });
        }
    };

    // A function-local static, so the media is made at most once per process, the first time a
    // test needs it.
    Media& media()
    {
        static Media m;
        return m;
    }

    /** The HLS playlist of the media made live: no end tag, and without its short last segment. */
    juce::StringArray livePlaylistLines()
    {
        auto lines = juce::StringArray::fromLines (media().folder.getFile().getChildFile ("hls.m3u8").loadFileAsString());
        // Removing the end tag and the VOD playlist type is what turns the playlist into a live
        // one.
        lines.removeString ("#EXT-X-ENDLIST");
        lines.removeString ("#EXT-X-PLAYLIST-TYPE:VOD");
        // Blank lines are removed first so that the last two lines are the last segment's #EXTINF
        // and its URI, not a trailing empty line.
        lines.removeEmptyStrings();
        lines.removeRange (lines.size() - 2, 2);
        return lines;
    }

    // Each test gets its own server and engine, while all tests share the media folder.
    class StreamDecoderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (FfmpegLibrary::load());
            ASSERT_TRUE (media().made) << "the ffmpeg tool could not make the test media";
        }

        LoopbackHttpServer server { media().folder.path() };
        LoudnessEngine engine;
    };
}

//==============================================================================
TEST_F (StreamDecoderTest, HlsSineOverHttpMeasuresItsLoudnessAndKeepsTheReadingsAtTheEnd)
{
    StreamDecoder decoder;
    decoder.setEngine (&engine);
    // Before any run, the sample rate reads 0 and the status is "Idle".
    EXPECT_EQ (decoder.getSampleRate(), 0);
    EXPECT_EQ (decoder.getStatus(), "Idle");

    decoder.start (server.url ("/hls.m3u8"));
    const auto frames = waitUntilEnded (decoder, engine);

    EXPECT_NEAR (levelOf (engine.getReadings().integrated), -23.0, 0.2);
    // 20 s at 48 kHz is 960000 frames, and the 1% tolerance allows 9600 either way.
    EXPECT_NEAR ((double) frames, 20.0 * 48000, 0.01 * 20 * 48000);   // nothing lost on the way
    EXPECT_EQ (decoder.getSampleRate(), 48000);
    EXPECT_EQ (decoder.getNumChannels(), 2);
    EXPECT_EQ (decoder.getStatus(), "Stream ended");
    EXPECT_EQ (decoder.getPhase(), AudioStreamDecoder::Phase::stopped);
    // The segment is requested exactly once, so the run neither fetches it again nor retries it.
    EXPECT_EQ (server.requestCount ("/hls_009.ts"), 1);

    // The finished stream leaves its readings in place.
    const auto integrated = levelOf (engine.getReadings().integrated);
    // A pause after the end shows that nothing touches the readings, the frame count or the sample
    // rate once the run has finished.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (decoder.isThreadRunning());
    EXPECT_EQ (levelOf (engine.getReadings().integrated), integrated);
    EXPECT_EQ ((std::size_t) engine.getFramesAnalysed(), frames);
    EXPECT_EQ (decoder.getSampleRate(), 48000);
}

// url is a function of the server so that a case can set a behaviour on its own server before it
// names the URL.
struct PlayCase
{
    const char* name;
    std::function<std::string (LoopbackHttpServer&)> url;
    int sampleRate, channels;
    double integrated, seconds;
};

TEST_F (StreamDecoderTest, PlaysFilesOverHttpAndFromDisk)
{
    const PlayCase cases[] {
        { "MP3 over HTTP", [] (auto& s) { return s.url ("/sine.mp3"); }, 48000, 2, -23.0, 6.0 },
        { "AAC in MP4 over HTTP", [] (auto& s) { return s.url ("/sine.m4a"); }, 48000, 2, -23.0, 6.0 },
        { "local file path", [] (auto&) { return media().folder.path ("sine.m4a"); }, 48000, 2, -23.0, 6.0 },
        { "video and audio: the audio only", [] (auto& s) { return s.url ("/av.mp4"); }, 48000, 2, -23.0, 6.0 },
        { "44.1 kHz mono", [] (auto& s) { return s.url ("/mono.mp3"); }, 44100, 1, -26.0, 6.0 },
        { "connection cut once mid-file",
          [] (auto& s) { s.setBehaviour ("/sine.mp3", { Kind::cutAfterBytes, 40000 }, 1); return s.url ("/sine.mp3"); },
          48000, 2, -23.0, 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own server and engine, so the one-time cut set by one case cannot
        // carry over into another, and each case's readings start from nothing.
        LoopbackHttpServer caseServer (media().folder.path());
        LoudnessEngine caseEngine;
        StreamDecoder decoder;
        decoder.setEngine (&caseEngine);
        decoder.start (c.url (caseServer));

        const auto frames = waitUntilEnded (decoder, caseEngine);
        EXPECT_EQ (decoder.getSampleRate(), c.sampleRate);
        EXPECT_EQ (decoder.getNumChannels(), c.channels);
        // The mono case expects -26 rather than -23 because a single channel carries half the
        // power of two equal channels, and half the power is about 3 dB.
        EXPECT_NEAR (levelOf (caseEngine.getReadings().integrated), c.integrated, 0.2);
        // The tolerance is 2% of the expected length. For 6 s at 44100 Hz that is 264600 frames,
        // plus or minus 5292.
        EXPECT_NEAR ((double) frames, c.seconds * c.sampleRate, 0.02 * c.seconds * c.sampleRate);
        EXPECT_EQ (decoder.getStatus(), "Stream ended");
    }
}

TEST_F (StreamDecoderTest, M3u8OnlyInTheQueryStillGetsTheHlsOptions)
{
    // The playlist made live (no end tag, and without its short last segment) and served from
    // a path without an extension: with the HLS options a live playlist starts at its last
    // segment, otherwise FFmpeg's default starts three from the end.
    const auto lines = livePlaylistLines();
    // Starting at 1 counts the segment that livePlaylistLines dropped, so segments equals the
    // segment count of the full playlist.
    int segments = 1;   // the one left out
    for (const auto& line : lines)
        segments += line.startsWith ("#EXTINF") ? 1 : 0;
    server.setBody ("/live", lines.joinIntoString ("\n").toStdString() + "\n");

    // Segments are numbered from 0. With 10 segments, the live list holds hls_000 to hls_008,
    // segmentName (1) is hls_008, its last entry, and segmentName (3) is hls_006, three from its
    // end.
    auto segmentName = [&] (int fromEnd)
    {
        return juce::String::formatted ("/hls_%03d.ts", segments - 1 - fromEnd).toStdString();
    };

    struct Case { const char* query; std::string firstSegment; };
    const Case cases[] { { "?name=a.m3u8&t=1", segmentName (1) }, { "?name=a&t=1", segmentName (3) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        LoudnessEngine caseEngine;
        StreamDecoder decoder;
        decoder.setEngine (&caseEngine);
        // Only requests made after this point belong to this case, because the server's log runs
        // on across cases.
        const auto logStart = (std::size_t) server.totalRequestCount();
        decoder.start (server.url (std::string ("/live") + c.query));

        auto firstSegment = [&]
        {
            const auto log = server.requests();
            for (auto i = logStart; i < log.size(); ++i)
                if (log[i].path.rfind ("/hls_", 0) == 0)
                    return log[i].path;
            return std::string();
        };

        // The case waits both for the first segment request and for the decoding phase, so the run
        // has really chosen where to start before it is checked and stopped.
        EXPECT_TRUE (waitFor ([&] { return ! firstSegment().empty() && decoder.getPhase() == AudioStreamDecoder::Phase::decoding; },
                              10000));
        EXPECT_EQ (firstSegment(), c.firstSegment);
        decoder.stop();
    }
}

TEST_F (StreamDecoderTest, AFileIsMeasuredAtThePaceItWouldBeHeardAndEndsAfterItsLastSample)
{
    // A 6-second WAV file over HTTP: half-way through its length the run is still measuring;
    // when it ends, every one of its frames has been measured and only then is it declared ended.
    constexpr double seconds = 6.0;
    StreamDecoder decoder;
    decoder.setEngine (&engine);
    const auto start = Clock::now();
    decoder.start (server.url ("/sine.wav"));

    // After half the file's length, 3 s. A run that was not paced would have read a 6 s file from
    // a local server long before then.
    std::this_thread::sleep_for (std::chrono::milliseconds ((int) (seconds * 1000.0 / 2)));
    EXPECT_TRUE (decoder.isThreadRunning()) << "half of the file's length has passed";
    // By this point fewer than 0.75 * 6 * 48000 = 216000 frames may have been analysed, against
    // the 144000 that 3 s of playback would give.
    EXPECT_LT ((double) engine.getFramesAnalysed(), 0.75 * seconds * 48000.0);

    const auto frames = waitUntilEnded (decoder, engine);
    juce::String reason;
    EXPECT_EQ (decoder.getEnding (reason), AudioStreamDecoder::Ending::onDemandEnd);
    EXPECT_EQ (reason, "Stream ended");
    EXPECT_FALSE (decoder.isLive());
    // The frame count must be exact: 6 * 48000 = 288000 frames, no more and no fewer.
    EXPECT_EQ (frames, (std::size_t) (seconds * 48000.0));
    // The run may end no earlier than 5900 ms after the start, so it could not have finished
    // before the audio would have been heard.
    EXPECT_GE (millisecondsSince (start), (int64_t) ((seconds - 0.1) * 1000.0)) << "measured as it would be heard";
    EXPECT_NEAR (levelOf (engine.getReadings().integrated), -23.0, 0.2);
}

TEST_F (StreamDecoderTest, ALiveStreamIsMeasuredAsItArrives)
{
    // A live playlist starts at its last 2-second segment, which the server has whole: it is
    // measured at once, so the engine gets ahead of the time since the start, which a paced
    // run never does.
    server.setBody ("/live.m3u8", livePlaylistLines().joinIntoString ("\n").toStdString() + "\n");
    StreamDecoder decoder;
    decoder.setEngine (&engine);
    const auto start = Clock::now();
    decoder.start (server.url ("/live.m3u8"));

    // One 2-second segment at 48 kHz is 96000 frames. The wait below is for 90% of it, 86400
    // frames.
    constexpr std::uint64_t oneSegment = 2 * 48000;
    ASSERT_TRUE (waitFor ([&] { return engine.getFramesAnalysed() >= oneSegment * 9 / 10; }, 10000)) << decoder.getStatus();
    const auto elapsedMs = millisecondsSince (start);
    EXPECT_TRUE (decoder.isLive());
    // Dividing frames by 48 gives milliseconds of audio at 48 kHz: 86400 frames are 1800 ms.
    // Reaching them in less wall time means the measurement ran ahead of the clock.
    EXPECT_LT ((double) elapsedMs, (double) engine.getFramesAnalysed() / 48.0) << "the audio measured is ahead of the clock";
    decoder.stop();
}

TEST_F (StreamDecoderTest, RefusedConnectionFailsToOpen)
{
    StreamDecoder decoder;
    decoder.setEngine (&engine);
    // The URL points at a port where the connection is refused, so the run fails while opening.
    decoder.start (LoopbackHttpServer::refusedUrl ("/sine.mp3"));

    ASSERT_TRUE (waitFor ([&] { return ! decoder.isThreadRunning(); }, 10000));
    const auto status = decoder.getStatus();
    // Only the form of the status is checked, "Open failed (err=-" followed by a closing bracket,
    // not the error number inside it.
    EXPECT_EQ (status.rfind ("Open failed (err=-", 0), 0u) << status;
    EXPECT_EQ (status.back(), ')');
    EXPECT_EQ (decoder.getPhase(), AudioStreamDecoder::Phase::failed);
    EXPECT_EQ (decoder.getSampleRate(), 0);
    // A run that never opened leaves the engine unprepared and without an integrated reading.
    EXPECT_FALSE (engine.isReady());
    EXPECT_FALSE (engine.getReadings().integrated.has_value());
}

TEST_F (StreamDecoderTest, EachChannelIsWeightedByWhatTheStreamSaysItIs)
{
    // A -20 dBFS 1 kHz sine on one channel of a multichannel file made by the ffmpeg tool and
    // served over HTTP: -23.0 LUFS on a channel that counts fully, -21.5 on a surround channel,
    // nothing on the LFE.
    struct Case
    {
        const char* name;
        const char* layout;
        int channels, loudChannel, sampleRate;
        std::vector<std::string> encoding;
        const char* file;
        double expected;
    };

    // loudChannel is the channel's index in the layout's order. -21.5 is the -23.0 of a fully
    // counted channel raised by the surround channel weight of about 1.5 dB, and the LFE counts
    // for nothing, so its reading stays at the engine's floor.
    const Case cases[] = {
        { "5.0 WAV, back left", "5.0", 5, 3, 48000, { "-c:a", "pcm_s16le" }, "five.wav", -21.5 },
        { "5.0 FLAC, back right", "5.0", 5, 4, 48000, { "-c:a", "flac" }, "five.flac", -21.5 },
        { "7.1 FLAC in Matroska, side left", "7.1", 8, 6, 48000, { "-c:a", "flac" }, "seven_side.mkv", -21.5 },
        { "7.1 FLAC in Matroska, back right", "7.1", 8, 5, 48000, { "-c:a", "flac" }, "seven_back.mkv", -21.5 },
        { "7.1 16-bit FLAC in Matroska at 384 kHz, side right", "7.1", 8, 7, 384000,
          { "-c:a", "flac", "-sample_fmt", "s16" }, "seven_384k.mkv", -21.5 },
        { "7.1 WAV, side right", "7.1", 8, 7, 48000, { "-c:a", "pcm_f32le" }, "seven.wav", -21.5 },
        { "5.1 FLAC, LFE", "5.1", 6, 3, 48000, { "-c:a", "flac" }, "lfe.flac", LoudnessEngine::floorLevel },
        { "5.1 AAC in MP4, centre", "5.1", 6, 2, 48000, { "-c:a", "aac", "-b:a", "384k" }, "centre.m4a", -23.0 },
    };

    constexpr double seconds = 6.0;
    // One folder and server serve every case, and each case writes its own file into the folder
    // before it plays it.
    testsupport::TempFolder folder;
    LoopbackHttpServer caseServer (folder.path());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::string> arguments { "-f", "lavfi", "-i",
                                             testsupport::sineOnOneChannelSource (-20.0, c.layout, c.channels, c.loudChannel,
                                                                                  c.sampleRate, seconds) };
        arguments.insert (arguments.end(), c.encoding.begin(), c.encoding.end());
        arguments.push_back (c.file);
        ASSERT_TRUE (testsupport::runFfmpeg (folder.getFile(), arguments));

        LoudnessEngine caseEngine;
        StreamDecoder decoder;
        decoder.setEngine (&caseEngine);
        decoder.start (caseServer.url (std::string ("/") + c.file));
        const auto frames = waitUntilEnded (decoder, caseEngine);

        EXPECT_EQ (decoder.getNumChannels(), c.channels);
        EXPECT_EQ (decoder.getSampleRate(), c.sampleRate);
        EXPECT_NEAR ((double) frames, seconds * c.sampleRate, 0.02 * seconds * c.sampleRate);
        EXPECT_NEAR (levelOf (caseEngine.getReadings().integrated), c.expected, 0.2);
        // The short-term reading must agree as well, so the weighting holds at the end of the
        // stream and not only over its whole length.
        EXPECT_NEAR (levelOf (caseEngine.getReadings().shortTerm), c.expected, 0.2);
        EXPECT_EQ (decoder.getStatus(), "Stream ended");
    }
}

//==============================================================================
namespace
{
    /** av_read_frame with failures injected: after `readsBeforeFaults` good reads it fails
        `faults` times in a row, then reads normally again. */
    struct ReadFaults
    {
        // The counters are atomic because flakyReadFrame runs on the decoder's thread while the
        // test thread sets and reads them.
        std::atomic<int> readsBeforeFaults { 0 };
        std::atomic<int> faults { 0 };
        std::atomic<int> injected { 0 };
        std::atomic<int> readsAfterFaults { 0 };
    };

    // The counters are global because a plain function pointer, which is what the function table
    // holds, cannot capture state.
    ReadFaults readFaults;

    int flakyReadFrame (AVFormatContext* context, AVPacket* packet)
    {
        // fetch_sub returns the value it found. With 40, the first 40 reads see 40 down to 1 and
        // pass through. From the 41st read on, the counter is at or below zero, so every later
        // read enters this block.
        if (readFaults.readsBeforeFaults.fetch_sub (1) <= 0)
        {
            // The first `faults` reads after the good ones fail with EIO. Any read after those is
            // counted and passed through to the real function.
            if (readFaults.injected.load() < readFaults.faults.load())
            {
                ++readFaults.injected;
                return AVERROR (EIO);
            }
            ++readFaults.readsAfterFaults;
        }

        return FfmpegLibrary::functions().av_read_frame (context, packet);
    }
}

TEST_F (StreamDecoderTest, ReadFailuresAreRetriedTwentyNineTimesButNotThirty)
{
    // A copy of the loaded function table with only av_read_frame replaced. It is handed to the
    // decoder's constructor.
    FfmpegFunctions flaky = FfmpegLibrary::functions();
    flaky.av_read_frame = &flakyReadFrame;

    for (const int faults : { 29, 30 })
    {
        SCOPED_TRACE (faults);
        readFaults.readsBeforeFaults = 40;
        readFaults.faults = faults;
        readFaults.injected = 0;
        readFaults.readsAfterFaults = 0;

        LoudnessEngine caseEngine;
        StreamDecoder decoder (flaky);
        decoder.setEngine (&caseEngine);
        decoder.start (server.url ("/sine.mp3"));
        const auto frames = waitUntilEnded (decoder, caseEngine);

        // Exactly `faults` failures were injected. With 30, the decoder never read again after the
        // last failure, as readsAfterFaults also shows.
        EXPECT_EQ (readFaults.injected.load(), faults);

        if (faults == 29)
        {
            EXPECT_EQ (decoder.getStatus(), "Stream ended");
            // With 29 consecutive failures retried, the run continues and measures the whole 6 s
            // file.
            EXPECT_NEAR ((double) frames, 6.0 * 48000, 0.02 * 6 * 48000);
        }
        else
        {
            EXPECT_EQ (decoder.getStatus(), "Read error (gave up after retries)");
            EXPECT_EQ (decoder.getPhase(), AudioStreamDecoder::Phase::stopped);
            EXPECT_EQ (readFaults.readsAfterFaults.load(), 0);
            // The bound is 40 good reads counted as 1152 samples each, the sample count of an
            // MPEG-1 Layer III frame.
            EXPECT_LT (frames, 40u * 1152);
        }
    }
}

//==============================================================================
TEST_F (StreamDecoderTest, StopCutsAStalledOpenOrReadShort)
{
    struct Case { const char* name; LoopbackHttpServer::Behaviour behaviour; AudioStreamDecoder::Phase stateWhenStalled; };
    const Case cases[] { { "stalled open", { Kind::stallBeforeHeaders }, AudioStreamDecoder::Phase::connecting },
                         { "stalled read", { Kind::stallAfterBytes, 40000 }, AudioStreamDecoder::Phase::decoding } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.setBehaviour ("/sine.mp3", c.behaviour);
        auto decoder = std::make_unique<StreamDecoder>();
        decoder->setEngine (&engine);
        decoder->start (server.url ("/sine.mp3"));

        // Waiting for both the stalled connection and the expected phase makes sure the decoder is
        // blocked in that particular step before it is stopped.
        ASSERT_TRUE (waitFor ([&] { return server.stalledConnections() == 1 && decoder->getPhase() == c.stateWhenStalled; },
                              10000));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));   // let it block inside FFmpeg
        ASSERT_TRUE (decoder->isThreadRunning());

        const auto start = Clock::now();
        decoder->stop();
        // stop() must return within 200 ms even while the run is blocked inside FFmpeg.
        EXPECT_LT (millisecondsSince (start), 200);
        EXPECT_TRUE (decoder->waitForThreadToExit (10000));   // the interrupted run ends by itself

        // Destroying a decoder blocked in FFmpeg is prompt as well.
        decoder->start (server.url ("/sine.mp3"));
        // The count is now 2 because the server still holds the first stalled connection until
        // releaseStalls is called.
        ASSERT_TRUE (waitFor ([&] { return server.stalledConnections() == 2 && decoder->getPhase() == c.stateWhenStalled; },
                              10000));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        const auto destroyStart = Clock::now();
        // Destroying the decoder in this state must also take less than 200 ms.
        decoder.reset();
        EXPECT_LT (millisecondsSince (destroyStart), 200);

        server.releaseStalls();
        // Every held connection must close before the next case sets a new behaviour on the same
        // path.
        ASSERT_TRUE (waitFor ([&] { return server.stalledConnections() == 0; }, 2000));
    }
}

TEST_F (StreamDecoderTest, StartingAgainPlaysTheNewUrl)
{
    StreamDecoder decoder;
    decoder.setEngine (&engine);
    server.setBehaviour ("/sine.mp3", { Kind::stallBeforeHeaders });
    decoder.start (server.url ("/sine.mp3"));
    ASSERT_TRUE (waitFor ([&] { return server.stalledConnections() == 1; }, 10000));

    // Starting again while the first run is stalled must end that run and play the new URL. The
    // mono file's 44.1 kHz rate, single channel and -26 reading can only come from the second URL.
    decoder.start (server.url ("/mono.mp3"));
    waitUntilEnded (decoder, engine);
    EXPECT_EQ (decoder.getSampleRate(), 44100);
    EXPECT_EQ (decoder.getNumChannels(), 1);
    EXPECT_NEAR (levelOf (engine.getReadings().integrated), -26.0, 0.2);
}

//==============================================================================
TEST_F (StreamDecoderTest, AFormatChangeMidStreamPreparesTheEngineForTheNewFormat)
{
    // Two MPEG-TS parts back to back in one stream: 48 kHz stereo, then another format.
    struct Case { const char* name; int rate; int channels; };
    // Each case changes one thing, either the rate or the channel count, so each kind of change is
    // checked on its own.
    const Case cases[] = { { "new rate", 44100, 2 }, { "new channel count", 48000, 6 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testsupport::TempFolder folder;
        const auto& f = folder.getFile();
        ASSERT_TRUE (testsupport::runFfmpeg (f, { "-f", "lavfi", "-i", testsupport::sineSource (-33.0, 2, 48000, 3.0),
                                                  "-c:a", "aac", "-b:a", "160k", "-f", "mpegts", "first.ts" }));
        ASSERT_TRUE (testsupport::runFfmpeg (f, { "-f", "lavfi", "-i", testsupport::sineSource (-23.0, c.channels, c.rate, 6.0),
                                                  "-c:a", "aac", "-b:a", "320k", "-f", "mpegts", "second.ts" }));
        juce::MemoryBlock joined;
        f.getChildFile ("first.ts").loadFileAsData (joined);
        juce::MemoryBlock second;
        f.getChildFile ("second.ts").loadFileAsData (second);
        // The two MPEG-TS files are joined byte for byte into one body, so the format changes
        // partway through a single stream.
        joined.append (second.getData(), second.getSize());
        server.setBody ("/changing.ts", std::string ((const char*) joined.getData(), joined.getSize()));

        StreamDecoder decoder;
        decoder.setEngine (&engine);
        decoder.start (server.url ("/changing.ts"));
        waitUntilEnded (decoder, engine);

        EXPECT_EQ (decoder.getSampleRate(), c.rate);
        EXPECT_EQ (decoder.getNumChannels(), c.channels);
        // The engine's rate follows the second part, showing that it was prepared again at the
        // change.
        EXPECT_EQ (engine.getSampleRate(), c.rate);

        // A new measurement from the change on: only the second part's -23 dBFS sine counts.
        if (c.channels == 2)
            EXPECT_NEAR (levelOf (engine.getReadings().integrated), -23.0, 0.3);
        else
            EXPECT_GT (levelOf (engine.getReadings().integrated), -23.0);   // five weighted channels add up
    }
}

TEST_F (StreamDecoderTest, ANetworkPlaylistCannotMakeTheProgramReadLocalFiles)
{
    // The same playlist, pointing at a local media file, served over HTTP or typed as a path.
    testsupport::TempFolder folder;
    const auto& f = folder.getFile();
    ASSERT_TRUE (testsupport::runFfmpeg (f, { "-f", "lavfi", "-i", testsupport::sineSource (-23.0, 2, 48000, 4.0),
                                              "-c:a", "aac", "-b:a", "160k", "-f", "mpegts", "local.ts" }));
    const auto playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
                          "#EXTINF:4.0,\nfile://" + folder.path ("local.ts") + "\n#EXT-X-ENDLIST\n";
    server.setBody ("/remote.m3u8", playlist, "application/vnd.apple.mpegurl");
    ASSERT_TRUE (f.getChildFile ("typed.m3u8").replaceWithText (playlist, false, false, "\n"));

    struct Case { const char* name; std::string url; bool measured; };
    const Case cases[] = { { "playlist over HTTP", server.url ("/remote.m3u8"), false },
                           { "playlist typed as a local path", folder.path ("typed.m3u8"), true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessEngine caseEngine;
        StreamDecoder decoder;
        decoder.setEngine (&caseEngine);
        decoder.start (c.url);
        const auto analysed = waitUntilEnded (decoder, caseEngine);

        // A playlist fetched over HTTP must measure nothing, while the same playlist opened as a
        // local path must measure its segment.
        EXPECT_EQ (analysed > 0, c.measured) << analysed << " frames, status " << decoder.getStatus();
    }

}
