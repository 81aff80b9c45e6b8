// Stream sources of the monitor: which decoder plays a URL, what the source reports, YouTube
// links resolved in the background by a fake yt-dlp, and replacing streams and devices.
#include "sources/Monitor.h"

#include "metering/LoudnessEngine.h"
#include "streams/DashStreamDecoder.h"
#include "streams/FfmpegLibrary.h"
#include "streams/StreamDecoder.h"
#include "support/FakeYtDlp.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAudioDevice.h"
#include "support/TestMedia.h"
#include "support/SourceDecoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using testsupport::LoopbackHttpServer;
using testsupport::pumpMessagesFor;
using testsupport::pumpMessagesUntil;

namespace
{
    /** Runs the message loop until the source's engine reads the level: no view takes part,
        the decoder measures on its own thread. */
    bool measuresStream (const Source& source, double lufs, int timeoutMs = 30000)
    {
        // Polls through pumpMessagesUntil and returns its result. A reading not yet there counts
        // as 0.0, so a negative target such as -23 cannot match early. Both the integrated and the
        // max short-term value must lie within 0.1 of the target: -23.05 and -22.95 pass, but
        // -23.15 fails.
        return pumpMessagesUntil ([&]
        {
            // Takes a fresh copy of the engine's readings on every poll, so the check sees what
            // the decoder thread has measured by then.
            const auto readings = source.getEngine().getReadings();
            return std::abs (readings.integrated.value_or (0.0) - lufs) <= 0.1
                && std::abs (readings.maxShortTerm.value_or (0.0) - lufs) <= 0.1;
        }, timeoutMs);
    }

    /** The source's status after a tick now. */
    const SourceStatus& statusOf (Source& source)
    {
        // Ticks with the current high-resolution millisecond counter first, so the status read
        // afterwards reflects this moment and not the last tick.
        source.tick (juce::Time::getMillisecondCounterHiRes());
        return source.getStatus();
    }

    // Dereferences slot 0 without a null check, so the caller must already have added a source to
    // the monitor.
    Source& onlySource (Monitor& monitor)   { return *monitor.get (0); }

    /** Media made once for all tests of this file, served on 127.0.0.1. */
    struct Media
    {
        // The temporary folder that holds every generated file. The server below serves from it.
        testsupport::TempFolder folder;
        // Becomes true only if all three media steps succeed. StreamSources::SetUp checks it
        // before any test that needs the media.
        bool made = false;
        // Held by pointer so that it can be started after the folder exists. It is started even
        // when making the media failed.
        std::unique_ptr<LoopbackHttpServer> server;

        // Builds the media in a fixed order. The && chain stops at the first ffmpeg step that
        // fails, and the later files are then never made.
        Media()
        {
            using testsupport::runFfmpeg;
            using testsupport::sineSource;
            const auto& f = folder.getFile();
            // The DASH output is written into this subfolder, so it must exist before runFfmpeg
            // runs there. The test URLs then name /dash/static.mpd.
            f.getChildFile ("dash").createDirectory();

            // Makes three items: the sine HLS stream, a six-channel 44100 Hz WAV at -23, and a
            // mono 32000 Hz AAC DASH stream with 2-second segments.
            // ReportsTheRunningStreamsLayoutAndRate checks these as 5.1, STEREO and MONO.
            made = testsupport::makeSineHls (f)
                && runFfmpeg (f, { "-f", "lavfi", "-i", sineSource (-23.0, 6, 44100, 4.0), "six.wav" })
                && runFfmpeg (f.getChildFile ("dash"), { "-f", "lavfi", "-i", sineSource (-23.0, 1, 32000, 6.0),
                                                         "-c:a", "aac", "-b:a", "96k", "-f", "dash",
                                                         "-seg_duration", "2", "static.mpd" });
            // Serves the whole temporary folder on the loopback address, so a path such as
            // /six.wav maps to the file of that name.
            server = std::make_unique<LoopbackHttpServer> (folder.path());
        }

        // Built once, on first use, as a function-local static, and kept until the program exits.
        // Every test of the file shares one set of media and one server, and a failed build is
        // never retried.
        static Media& get()
        {
            static Media media;
            return media;
        }
    };

    /** Sources whose device side opens a test capture device of -33 LUFS, never the machine's. */
    class StreamSourcesBasics : public ::testing::Test
    {
    protected:
        // Built anew for each test. It declares one two-channel capture device at -33 named "Test
        // capture". The tests expect both the default device and that name to resolve to it.
        testaudio::TemporaryAlsaConfig alsa { { testaudio::CaptureDevice { "Test capture", 2, -33.0 } } };
    };

    class StreamSources : public StreamSourcesBasics
    {
    protected:
        // An ASSERT in SetUp stops the test before its body, so no case runs against media that
        // was never made.
        void SetUp() override    { ASSERT_TRUE (media.made) << "the ffmpeg tool could not make the test media"; }

        // Turns a path into an address on the shared loopback server.
        juce::String url (const std::string& path) const    { return media.server->url (path); }

        // Bound when the fixture is constructed, so Media::get() has run, and built the media on
        // first use, before SetUp checks made.
        Media& media = Media::get();
    };
}

//==============================================================================
TEST_F (StreamSourcesBasics, AStreamWithoutUrlWaitsForOneWithAFreshEngine)
{
    Monitor monitor;
    auto* device = monitor.add (SourceDescription::device (""));
    // Only the address is kept, and it is never dereferenced after the replace. It serves to prove
    // the new source got its own engine.
    const auto* oldEngine = &device->getEngine();

    // replace returns the source that now holds the old one's place.
    auto& source = monitor.replace (*device, SourceDescription::stream (""));
    const auto& status = statusOf (source);

    EXPECT_EQ (status.kind, SourceKind::stream);
    EXPECT_EQ (status.numberedTitle (1), "Stream #1 (no URL)");
    // A stream with no URL is waiting, not failing, so its health text stays empty.
    EXPECT_EQ (status.healthText, "");
    EXPECT_NE (&source.getEngine(), oldEngine);
    EXPECT_EQ (testsupport::decoderKindOf (source), "none");
    // Nothing decodes yet, so the layout reads NONE and the sample rate reads 0.
    EXPECT_EQ (status.channelText(), "NONE");
    EXPECT_EQ (status.sampleRate, 0);
}

TEST_F (StreamSourcesBasics, DescribesEachSourceAsTheUserChoseIt)
{
    // The test only checks what is described and titled, so it never needs this address to play.
    const juce::String plain = LoopbackHttpServer::refusedUrl ("/live.m3u8");
    Monitor monitor;
    // One source in slot 0, which each case replaces in place.
    monitor.add (SourceDescription::device ({}));

    // chosen is what is passed to replace. described is what describe() must give back, and it can
    // differ: the default device is described by its real name, "Test capture".
    struct Case { const char* what; SourceDescription chosen; SourceDescription described; juce::String title; };
    const Case cases[] = {
        { "the default device", SourceDescription::device ({}), SourceDescription::device ("Test capture"), "Test capture #1" },
        { "a device by name", SourceDescription::device ("Test capture"), SourceDescription::device ("Test capture"), "Test capture #1" },
        { "a device that is gone", SourceDescription::device ("Unplugged capture"),
          SourceDescription::device ("Unplugged capture"), "No Device #1" },
        { "a stream without URL", SourceDescription::stream ({}), SourceDescription::stream ({}), "Stream #1 (no URL)" },
        { "a URL sent", SourceDescription::stream (plain), SourceDescription::stream (plain), "Stream #1 " + plain },
    };

    for (const auto& c : cases)
    {
        // Replaces whatever the previous case left, so the monitor keeps a single source
        // throughout the loop.
        auto& source = monitor.replace (onlySource (monitor), c.chosen);
        ASSERT_EQ (monitor.size(), 1) << c.what;
        // describe() carries the source's target key, so the expected description gets the same
        // key before the two are compared.
        EXPECT_TRUE (source.describe() == c.described.withTarget (source.getTargetKey())) << c.what << ": " << source.describe().name;
        EXPECT_EQ (statusOf (source).numberedTitle (1), c.title) << c.what;
    }

    // After the loop the only source is the stream of the last case. Setting its target must show
    // up in the monitor's list of descriptions.
    monitor.setTarget (onlySource (monitor), "atsc-a85");
    EXPECT_TRUE (monitor.describe() == std::vector<SourceDescription> { SourceDescription::stream (plain).withTarget ("atsc-a85") });
}

TEST_F (StreamSourcesBasics, WithoutFfmpegNoStreamStartsAndLoadingIsNeverRetried)
{
    // Static, so that the lambda below can count calls without capturing anything.
    static int loadCalls = 0;
    // The first callable stands in for loading FFmpeg and the second for asking whether it is
    // loaded. Both report failure.
    Monitor monitor ([] { ++loadCalls; return false; }, [] { return false; });
    EXPECT_EQ (loadCalls, 1) << "the constructor makes the one attempt";

    // Covers an HLS address, a DASH address, a YouTube short link and an empty address.
    for (const char* address : { "http://127.0.0.1:1/live.m3u8", "http://127.0.0.1:1/a.mpd",
                                 "https://youtu.be/abc123", "" })
    {
        SCOPED_TRACE (address);
        auto* source = monitor.add (SourceDescription::stream (address));
        ASSERT_NE (source, nullptr);
        const auto& status = statusOf (*source);

        EXPECT_EQ (status.numberedTitle (1), "FFmpeg not available");
        // Only a source that has an address reports a failure. The empty one shows no health text.
        EXPECT_EQ (status.healthText, juce::String (address).isEmpty() ? "" : "Failed: FFmpeg not available");
        EXPECT_EQ (testsupport::decoderKindOf (*source), "none");
        // Without FFmpeg, even the YouTube link starts no resolution.
        EXPECT_FALSE (testsupport::isResolving (*source));
        EXPECT_TRUE (source->describe() == SourceDescription::stream (address)) << "so that the session keeps it";
    }

    // Still one call after four streams were added, so adding a stream never retries the load.
    EXPECT_EQ (loadCalls, 1);
}

TEST_F (StreamSourcesBasics, OnlyALowerCaseMpdAnywhereChoosesTheDashDecoder)
{
    struct Case { std::string path; bool dash; };
    // The match is case-sensitive and may fall anywhere in the address, query included. This is
    // why "/live.m3u8?variant=.mpd" picks DASH while "/manifest.MPD" does not.
    const Case cases[] = {
        { "/manifest.mpd", true },
        { "/play?format=x.mpd&x=1", true },
        { "/live.m3u8?variant=.mpd", true },
        { "/manifest.MPD", false },
        { "/play?format=x.MPD", false },
        { "/live.m3u8", false },
    };

    Monitor monitor;

    for (const auto& c : cases)
    {
        // The decoder kind is chosen when the source is added, so an address no server answers is
        // enough for this check.
        const juce::String address = LoopbackHttpServer::refusedUrl (c.path);
        SCOPED_TRACE (address);

        auto* source = monitor.add (SourceDescription::stream (address));
        ASSERT_NE (source, nullptr);
        // The title shows the full address as typed.
        EXPECT_EQ (statusOf (*source).title, address);
        EXPECT_EQ (testsupport::decoderKindOf (*source), c.dash ? "dash" : "ffmpeg");
    }
}

//==============================================================================
TEST_F (StreamSources, ReportsTheRunningStreamsLayoutAndRate)
{
    struct Case { std::string path; const char* layout; int rate; bool dash; };
    const Case cases[] = {
        { "/six.wav",           "5.1",    44100, false },
        { "/hls.m3u8",          "STEREO", 48000, false },
        { "/dash/static.mpd",   "MONO",   32000, true },
    };

    // A single monitor serves all cases, so the sources pile up in it.
    Monitor monitor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        auto* source = monitor.add (SourceDescription::stream (url (c.path)));
        ASSERT_NE (source, nullptr);
        EXPECT_EQ (testsupport::decoderKindOf (*source), c.dash ? "dash" : "ffmpeg");

        // The layout is known only once the stream has opened, so the status is ticked on each
        // poll for up to 20 s.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return statusOf (*source).channelText() == c.layout; }, 20000))
            << "layout " << source->getStatus().channelText();
        // Read only after the layout matched, when the rate belongs to the same opened stream.
        EXPECT_EQ (source->getStatus().sampleRate, c.rate);
    }
}

TEST_F (StreamSources, AStreamThatHasNotOpenedYetReportsNothing)
{
    // The server holds this request before it sends any headers, so the stream can never open.
    media.server->setBehaviour ("/stalled.m3u8", { LoopbackHttpServer::Behaviour::Kind::stallBeforeHeaders });
    Monitor monitor;
    auto* source = monitor.add (SourceDescription::stream (url ("/stalled.m3u8")));
    // Gives the decoder time to try. It must still report nothing afterwards.
    pumpMessagesFor (300);

    EXPECT_EQ (testsupport::decoderKindOf (*source), "ffmpeg");
    EXPECT_EQ (statusOf (*source).channelText(), "NONE");
    EXPECT_EQ (source->getStatus().sampleRate, 0);
    // The server is shared with the later tests, so the stalled connection is let go here.
    media.server->releaseStalls();
}

TEST_F (StreamSources, AStreamReplacedByADeviceStopsFeedingAndTheDeviceMeasures)
{
    Monitor monitor;
    auto* stream = monitor.add (SourceDescription::stream (url ("/hls.m3u8")));
    // The stream is measured first, so that the engine replaced below has been fed at -23.
    ASSERT_TRUE (measuresStream (*stream, -23.0));

    auto& device = monitor.replace (*stream, SourceDescription::device ({}));
    EXPECT_EQ (testsupport::decoderKindOf (device), "none");
    EXPECT_EQ (statusOf (device).title, "Test capture");
    // STEREO comes from the two channels of the test capture device.
    EXPECT_EQ (device.getStatus().channelText(), "STEREO");

    // Only the device feeds the new engine: a stream still running would pull it towards -23.
    EXPECT_TRUE (measuresStream (device, -33.0));
}

//==============================================================================
namespace
{
    /** Sources that resolve links with a fake yt-dlp. */
    class FakeResolver : public StreamSources
    {
    protected:
        // Declared before monitor, so the monitor is destroyed first and ends any resolution while
        // the fake tool still exists.
        testsupport::FakeYtDlpOnPath tool;
        Monitor monitor;

        void SetUp() override
        {
            StreamSources::SetUp();
            // A device in slot 0 means each stream added later is numbered 2. The later checks
            // also read get(0) to see that this device stays untouched.
            monitor.add (SourceDescription::device (""));
        }

        static bool resolutionEnds (const Source& source)
        {
            // Waits up to 20 s for the source to stop resolving, whether it ended in media or in
            // an error.
            return pumpMessagesUntil ([&source] { return ! testsupport::isResolving (source); }, 20000);
        }
    };

    const juce::String youTubeLink = "https://www.youtube.com/watch?v=abc123";
}

TEST_F (FakeResolver, AResolvedLinkPlaysItsMediaAndKeepsTheLinkAsTitle)
{
    struct Case { std::string path; bool dash; const char* layout; };
    const Case cases[] = { { "/dash/static.mpd", true, "MONO" }, { "/hls.m3u8", false, "STEREO" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The fake answers after 0.3 s with exit code 0. Its output puts a notice line before the
        // media URL, and the test expects that URL, not the notice, to be the one that is played.
        tool.behave (0.3, "notice: picked a format\n" + url (c.path), 0);
        auto* source = monitor.add (SourceDescription::stream (youTubeLink));
        ASSERT_NE (source, nullptr);

        // Right after the add, the resolution is under way: the title says resolving, the health
        // reads connecting, and no decoder exists yet.
        EXPECT_TRUE (testsupport::isResolving (*source));
        EXPECT_EQ (statusOf (*source).numberedTitle (2), "YouTube: resolving...");
        EXPECT_EQ (source->getStatus().healthText, "Connecting...");
        EXPECT_EQ (testsupport::decoderKindOf (*source), "none");

        ASSERT_TRUE (resolutionEnds (*source));
        // Once resolved, the title and the description keep the link, not the URL it resolved to.
        EXPECT_EQ (statusOf (*source).numberedTitle (2), "Stream #2 " + youTubeLink);
        EXPECT_EQ (source->describe().name, youTubeLink);
        EXPECT_EQ (testsupport::decoderKindOf (*source), c.dash ? "dash" : "ffmpeg");
        EXPECT_TRUE (pumpMessagesUntil ([&] { return statusOf (*source).channelText() == c.layout; }, 20000));

        if (! c.dash)
            EXPECT_TRUE (measuresStream (*source, -23.0));

        // Removed, so that the next case's source is again numbered 2.
        monitor.remove (*source);
    }
}

TEST_F (FakeResolver, AFailedResolutionShowsTheResolversMessage)
{
    // The fake ends with exit code 1 and an error line. The source must show that text in both its
    // title and its health.
    tool.behave (0.1, "ERROR: Video unavailable", 1);
    auto* source = monitor.add (SourceDescription::stream (youTubeLink));
    ASSERT_TRUE (resolutionEnds (*source));

    const auto& status = statusOf (*source);
    EXPECT_EQ (status.numberedTitle (2), "YouTube error: yt-dlp failed (exit=1): ERROR: Video unavailable");
    EXPECT_EQ (status.healthText, "Failed: yt-dlp failed (exit=1): ERROR: Video unavailable");
    EXPECT_EQ (status.healthLevel, StreamHealth::Level::bad);
    // The description stays the link, so a failed resolution does not lose it.
    EXPECT_EQ (source->describe(), SourceDescription::stream (youTubeLink));
    EXPECT_EQ (testsupport::decoderKindOf (*source), "none");
}

TEST_F (FakeResolver, AResolutionOvertakenByAnotherChangeIsEndedAndDropped)
{
    const juce::String plainUrl = LoopbackHttpServer::refusedUrl ("/other.m3u8");

    struct Case
    {
        const char* change;
        std::function<Source* (Monitor&, Source&)> apply;   // the source that takes the place, if any
        std::function<void (Source*)> check;
    };

    const Case cases[] = {
        { "replaced by a device",
          [] (Monitor& m, Source& s) { return &m.replace (s, SourceDescription::device ({})); },
          [] (Source* s) { EXPECT_EQ (statusOf (*s).kind, SourceKind::device);
                           EXPECT_EQ (s->getStatus().title, "Test capture"); } },
        { "replaced by another URL",
          [plainUrl] (Monitor& m, Source& s) { return &m.replace (s, SourceDescription::stream (plainUrl)); },
          [plainUrl] (Source* s) { EXPECT_EQ (statusOf (*s).title, plainUrl);
                                   EXPECT_EQ (testsupport::decoderKindOf (*s), "ffmpeg"); } },
        { "replaced by another link",
          [] (Monitor& m, Source& s) { return &m.replace (s, SourceDescription::stream ("https://youtu.be/other")); },
          [] (Source* s) { EXPECT_TRUE (testsupport::isResolving (*s));
                           EXPECT_EQ (s->describe().name, "https://youtu.be/other"); } },
        { "removed",
          [] (Monitor& m, Source& s) { m.remove (s); return nullptr; },
          [] (Source* s) { EXPECT_EQ (s, nullptr); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        // Cleared so that waitForRunPid reports this case's run, not the one left from the
        // previous case.
        tool.clearRunPid();
        // The first resolution would answer after one second. The pump below waits past that
        // point.
        tool.behave (1.0, url ("/hls.m3u8"), 0);

        auto* source = monitor.add (SourceDescription::stream (youTubeLink));
        // Blocks until the fake has started, so the change below overtakes a tool that is still
        // running.
        const int pid = tool.waitForRunPid();
        ASSERT_GT (pid, 0);

        tool.behave (60.0, url ("/hls.m3u8"), 0);   // a second resolution must not end by itself
        // Applied while the first tool is still running.
        auto* replacement = c.apply (monitor, *source);
        // Checked right after the change, with no message pumping in between.
        EXPECT_FALSE (tool.isRunning (pid)) << "the overtaken tool is ended at once";

        pumpMessagesFor (1500);   // past the moment the first tool would have answered
        c.check (replacement);
        EXPECT_EQ (statusOf (*monitor.get (0)).kind, SourceKind::device) << "other sources are untouched";

        // Leaves only the device in the monitor for the next case.
        if (replacement != nullptr)
            monitor.remove (*replacement);   // ends a second resolution, if any
    }
}

TEST_F (FakeResolver, AnOutcomeAlreadySentIsDroppedWhenOvertaken)
{
    // A delay of 0 makes the fake answer at once.
    tool.behave (0.0, url ("/hls.m3u8"), 0);
    auto* source = monitor.add (SourceDescription::stream (youTubeLink));

    // Without running the message loop: the tool ends and its outcome waits in the queue.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Sleeps instead of pumping messages, so the outcome posted by the finished tool stays
    // undelivered. The loop ends once a run was seen and has exited, or after 10 s.
    while (juce::Time::getMillisecondCounter() < deadline
           && (tool.runPid() == 0 || testsupport::FakeYtDlpOnPath::isRunning (tool.runPid())))
        juce::Thread::sleep (10);

    // A margin after the tool exits, for its outcome to be posted before the replace.
    juce::Thread::sleep (300);

    const juce::String plainUrl = LoopbackHttpServer::refusedUrl ("/other.m3u8");
    // The replace happens while the stale outcome is still queued.
    auto& replacement = monitor.replace (*source, SourceDescription::stream (plainUrl));
    // Pumping now delivers the stale outcome. The checks below show that it changed nothing.
    pumpMessagesFor (300);

    // The replacement keeps its own address as title and description. The resolved HLS URL never
    // lands on it.
    EXPECT_EQ (statusOf (replacement).title, plainUrl);
    EXPECT_EQ (replacement.describe().name, plainUrl);
}

TEST_F (FakeResolver, DestroyingTheMonitorDuringAResolutionEndsTheTool)
{
    // A 60-second delay, so that the tool cannot finish on its own during the test.
    tool.behave (60.0, url ("/hls.m3u8"), 0);
    // Held on the heap so that it can be destroyed in the middle of the test.
    auto doomed = std::make_unique<Monitor>();
    doomed->add (SourceDescription::stream (youTubeLink));
    const int pid = tool.waitForRunPid();
    ASSERT_GT (pid, 0);

    // Times the destruction alone. The 10 s bound below is far shorter than the tool's 60-second
    // delay.
    const auto started = juce::Time::getMillisecondCounter();
    doomed.reset();

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u) << "quitting never waits for the tool";
    EXPECT_FALSE (tool.isRunning (pid));
    pumpMessagesFor (200);   // an outcome on its way finds nothing
}

//==============================================================================
TEST_F (StreamSources, EveryWayOfOpeningAStreamReadsConnectingFromTheStart)
{
    // A server that never answers: the source can only be connecting.
    media.server->setBehaviour ("/silent.m3u8", { LoopbackHttpServer::Behaviour::Kind::stallBeforeHeaders });
    Monitor monitor;
    // The device that the first case replaces.
    auto* device = monitor.add (SourceDescription::device (""));

    struct Case { const char* name; std::function<Source&()> open; };
    // The same stalled URL opened by replacing a source and by adding one. Both must start out
    // connecting.
    const Case cases[] = {
        { "typed into a panel", [&]() -> Source& { return monitor.replace (*device, SourceDescription::stream (url ("/silent.m3u8"))); } },
        { "from the command line, the session or a hand-over",
          [&]() -> Source& { return *monitor.add (SourceDescription::stream (url ("/silent.m3u8"))); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& source = c.open();

        // Read before any tick, so the connecting state has to be set when the source is made.
        EXPECT_EQ (source.getStatus().healthText, "Connecting...") << "before its first tick";
        EXPECT_EQ (statusOf (source).healthText, "Connecting...");
        // Connecting counts as a warning, not as bad.
        EXPECT_EQ (source.getStatus().healthLevel, StreamHealth::Level::warning);
    }

    // Frees the shared server from the held connections.
    media.server->releaseStalls();
}

TEST_F (StreamSources, AUrlThatCanNeverPlayFailsAtOnceAndIsNotTriedAgain)
{
    Monitor monitor;
    auto* source = monitor.add (SourceDescription::stream ("ftp://127.0.0.1/sine.mp3"));

    // The ftp address fails within 5 s at most, since it is never sent to the network.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return statusOf (*source).healthText.startsWith ("Failed"); }, 5000));
    EXPECT_EQ (source->getStatus().healthText, "Failed: protocol not allowed: ftp");

    // Well past the first reconnect's pause it has not been opened again (it would read "Connecting...").
    pumpMessagesFor ((int) StreamHealth::pauseBeforeAttempt (1) + 500);

    // Unchanged after the pause of the first reconnect plus 500 ms, so no second attempt was made.
    EXPECT_EQ (statusOf (*source).healthText, "Failed: protocol not allowed: ftp");
    // A failure for good is rated bad, unlike the warning of connecting.
    EXPECT_EQ (source->getStatus().healthLevel, StreamHealth::Level::bad);
}

TEST_F (StreamSources, OnlyAStreamMeantToPlayIsDownAfter30SecondsWithoutAudio)
{
    // Each source is left until its health reads `settled`, then ticked 1 s and 32 s later (a
    // clock of the test's): a stream that should play is down, one that waits for a URL, ended
    // on purpose or failed for good is not.
    struct Case { const char* what; juce::String url; bool ffmpeg; const char* settled; bool down; };
    const Case cases[] = {
        { "refused, reconnecting", LoopbackHttpServer::refusedUrl ("/live.m3u8"), true, "Reconnecting", true },
        { "waiting for a URL", "", true, "", false },
        { "an on-demand stream at its end", url ("/six.wav"), true, "Ended", false },
        { "a protocol refused for good", "ftp://127.0.0.1/sine.mp3", true, "Failed", false },
        { "no FFmpeg", url ("/six.wav"), false, "Failed", false },
    };

    for (const auto& c : cases)
    {
        // The unary + turns each captureless lambda into a plain function pointer, so both arms of
        // each ?: have the type of &FfmpegLibrary::load and &FfmpegLibrary::isLoaded.
        Monitor monitor (c.ffmpeg ? &FfmpegLibrary::load : +[] { return false; },
                         c.ffmpeg ? &FfmpegLibrary::isLoaded : +[] { return false; });
        auto* source = monitor.add (SourceDescription::stream (c.url));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return statusOf (*source).healthText.startsWith (c.settled); }, 20000))
            << c.what << ": read " << source->getStatus().healthText;

        // Later times are passed to tick directly, so the test does not wait 30 real seconds.
        const auto now = juce::Time::getMillisecondCounterHiRes();
        source->tick (now + 1000.0);
        // 32000 ms past now, beyond the 30 seconds named in the test: only the reconnecting case
        // must read down.
        source->tick (now + 32000.0);
        // The down alarm and the "Down " health text must agree in every case.
        EXPECT_EQ (source->getStatus().alarms.contains (AlarmKind::down), c.down) << c.what;
        EXPECT_EQ (source->getStatus().healthText.startsWith ("Down "), c.down)
            << c.what << ": read " << source->getStatus().healthText;
    }
}

//==============================================================================
TEST_F (StreamSources, AMessageThreadBlockedForFiveSecondsLosesNoAudio)
{
    // The same on-demand stream twice: once with nothing in the way, once with the message
    // thread (where the window paints) blocked for five seconds from the start. The decoder
    // measures on its own thread, so both runs measure the same audio to the same readings.
    constexpr int blockMs = 5000;

    // Each run makes its own monitor and source. The monitor is destroyed at the end of the
    // lambda, after its readings have been returned.
    auto measureToTheEnd = [this] (bool block)
    {
        Monitor monitor;
        auto* source = monitor.add (SourceDescription::stream (url ("/hls.m3u8")));
        // Lets the monitor tick on its own, so the health reaches "Ended" while only messages are
        // being pumped.
        monitor.startTicking();

        // Posts a call that sleeps on the message thread. Once the pump reaches it, the loop is
        // stuck for the full five seconds.
        if (block)
            juce::MessageManager::callAsync ([] { juce::Thread::sleep (blockMs); });

        // Up to 60 s for the on-demand stream to end. A timeout is reported, but the readings are
        // still returned.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return source->getStatus().healthText == "Ended"; }, 60000))
            << source->getStatus().healthText;
        return source->getEngine().getReadings();
    };

    const auto unblocked = measureToTheEnd (false);
    const auto blocked = measureToTheEnd (true);

    // 48000 × 5 = 240000 frames is five seconds at 48 kHz, the HLS rate. More than that ensures
    // the block covers only part of the stream.
    ASSERT_GT (unblocked.framesAnalysed, 48000u * 5) << "more of the stream than the block lasts";
    // Blocking must not drop frames: both runs analyse the same count.
    EXPECT_EQ (blocked.framesAnalysed, unblocked.framesAnalysed);

    // Pointers to members let one loop check all six readings by name.
    const std::pair<const char*, std::optional<double> LoudnessReadings::*> readings[] = {
        { "integrated", &LoudnessReadings::integrated }, { "loudness range", &LoudnessReadings::loudnessRange },
        { "true peak", &LoudnessReadings::truePeak }, { "max momentary", &LoudnessReadings::maxMomentary },
        { "max short-term", &LoudnessReadings::maxShortTerm }, { "short-term", &LoudnessReadings::shortTerm },
    };

    for (const auto& [name, reading] : readings)
    {
        ASSERT_TRUE ((unblocked.*reading).has_value()) << name;
        ASSERT_TRUE ((blocked.*reading).has_value()) << name;
        // Both runs must agree within 0.01 on each reading.
        EXPECT_NEAR (*(blocked.*reading), *(unblocked.*reading), 0.01) << name;
    }

    // The HLS media was made at -23, so the integrated value anchors both runs to it.
    EXPECT_NEAR (*unblocked.integrated, -23.0, 0.1);
}
