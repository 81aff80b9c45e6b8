// Stream slots of the source manager: which decoder plays a URL, what the slot reports, YouTube
// links resolved in the background by a fake yt-dlp, and switching between streams and devices.
#include "sources/SourceManager.h"

#include "metering/LoudnessEngine.h"
#include "streams/DashStreamDecoder.h"
#include "streams/StreamDecoder.h"
#include "support/EngineReadings.h"
#include "support/FakeYtDlp.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestAudioDevice.h"
#include "support/TestMedia.h"
#include "support/SlotDecoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using testsupport::LoopbackHttpServer;
using testsupport::pumpMessagesFor;
using testsupport::pumpMessagesUntil;

namespace
{
    /** Waits until the slot's engine, fed by its decoder, reads the level. */
    bool measuresStream (SourceManager& manager, int index, double lufs, int timeoutMs = 30000)
    {
        // Pumps the message loop until both the integrated and the maximum short-term readings lie
        // within 0.1 LU of the target, or the timeout passes, and returns which happened. The
        // engine is fetched again on each poll because opening a stream or switching source gives
        // the slot a new engine, so a reference taken once could point at a replaced one.
        return pumpMessagesUntil ([&]
        {
            auto& engine = *manager.getSlot (index)->engine;
            return std::abs (levelOf (engine.getReadings().integrated) - lufs) <= 0.1
                && std::abs (levelOf (engine.getReadings().maxShortTerm) - lufs) <= 0.1;
        }, timeoutMs);
    }

    /** Media made once for all tests of this file, served on 127.0.0.1. */
    struct Media
    {
        // Declared before the server, so the folder is built first and destroyed after it: members
        // are destroyed in reverse order, and the server is gone before its files are.
        testsupport::TempFolder folder;
        // True only when all three media were made; the && chain stops at the first step that
        // fails, so later steps are skipped after a failure.
        bool made = false;
        std::unique_ptr<LoopbackHttpServer> server;

        // Makes an HLS sine, a six-channel 44.1-kHz WAV and a mono 32-kHz AAC DASH stream with
        // 2-second segments, all at -23. These match the layouts and rates that
        // ReportsTheRunningStreamsLayoutAndRate expects.
        Media()
        {
            using testsupport::runFfmpeg;
            using testsupport::sineSource;
            const auto& f = folder.getFile();
            // ffmpeg writes the DASH manifest and segments into this folder, so it must exist
            // first; tests then open it as "/dash/static.mpd".
            f.getChildFile ("dash").createDirectory();

            made = testsupport::makeSineHls (f)
                && runFfmpeg (f, { "-f", "lavfi", "-i", sineSource (-23.0, 6, 44100, 4.0), "six.wav" })
                && runFfmpeg (f.getChildFile ("dash"), { "-f", "lavfi", "-i", sineSource (-23.0, 1, 32000, 6.0),
                                                         "-c:a", "aac", "-b:a", "96k", "-f", "dash",
                                                         "-seg_duration", "2", "static.mpd" });
            // The server starts even when making the media failed; StreamSlots::SetUp is what
            // stops a test in that case.
            server = std::make_unique<LoopbackHttpServer> (folder.path());
        }

        static Media& get()
        {
            // A function-local static is built on the first call and lives until the program
            // exits. ffmpeg therefore runs once per test run, and only when a StreamSlots test
            // first asks for the media.
            static Media media;
            return media;
        }
    };

    /** Slots whose device side opens a test capture device of -33 LUFS, never the machine's. */
    class StreamSlotsBasics : public ::testing::Test
    {
    protected:
        // Built before and destroyed after every test. Its single two-channel capture device at
        // -33 LUFS is what a device slot opens: tests expect it as the default device, with
        // "STEREO" layout and -33 readings.
        testaudio::TemporaryAlsaConfig alsa { { testaudio::CaptureDevice { "Test capture", 2, -33.0 } } };
    };

    class StreamSlots : public StreamSlotsBasics
    {
    protected:
        // An ASSERT failing in SetUp makes gtest skip the test body, so stream tests never run
        // against missing media.
        void SetUp() override    { ASSERT_TRUE (media.made) << "the ffmpeg tool could not make the test media"; }

        juce::String url (const std::string& path) const    { return media.server->url (path); }

        // Initialised when each fixture is constructed, after the base's ALSA config; the first
        // such construction runs ffmpeg.
        Media& media = Media::get();
    };
}

//==============================================================================
TEST_F (StreamSlotsBasics, EmptyUrlLeavesTheSlotIdleWithAFreshEngine)
{
    SourceManager manager;
    // The slot starts as a device slot; the stale url set below shows that opening an empty URL
    // clears the field.
    manager.addDeviceSlot ("");
    auto* slot = manager.getSlot (0);
    const auto* oldEngine = slot->engine.get();
    slot->url = "http://127.0.0.1:1/old.m3u8";

    // An empty URL counts as a successful open even though nothing plays.
    ASSERT_TRUE (manager.openStream (0, ""));

    EXPECT_EQ (slot->kind, SourceKind::stream);
    EXPECT_EQ (slot->displayName, "Stream (no URL)");
    EXPECT_EQ (slot->url, "");
    // A new engine, so readings of the earlier source do not carry into the stream.
    EXPECT_NE (slot->engine.get(), oldEngine);
    EXPECT_EQ (slot->deviceManager.get(), nullptr);
    EXPECT_EQ (slot->audioCallback.get(), nullptr);
    EXPECT_EQ (testsupport::decoderKindOf (*slot), "none");
    // With no decoder there is no format to report: layout "NONE" and rate 0.
    EXPECT_EQ (manager.getChannelLayoutText (0), "NONE");
    EXPECT_EQ (manager.getSampleRate (0), 0.0);

    // With one slot, index 1 is past the end; both it and -1 make openStream return false.
    EXPECT_FALSE (manager.openStream (1, "http://127.0.0.1:1/a.m3u8"));
    EXPECT_FALSE (manager.openStream (-1, "http://127.0.0.1:1/a.m3u8"));
}

TEST_F (StreamSlotsBasics, DescribesEachSlotAsTheUserChoseIt)
{
    // A URL made by refusedUrl: only the description and display name are checked here, not
    // playback.
    const juce::String plain = LoopbackHttpServer::refusedUrl ("/live.m3u8");
    SourceManager manager;
    manager.addSlot (SourceDescription::device ({}));

    struct Case { const char* what; std::function<void()> act; SourceDescription described; juce::String shown; };
    // The actions apply in turn to the same slot, so each case starts from the state the one
    // before left. For example, "to Device and back to Stream" follows "a URL sent" and still
    // expects an empty stream description.
    const Case cases[] = {
        { "the default device", [] {}, SourceDescription::device ("Test capture"), "Test capture" },
        { "a device by name", [&] { manager.selectDevice (0, "Test capture"); },
          SourceDescription::device ("Test capture"), "Test capture" },
        { "a device that is gone", [&] { manager.selectDevice (0, "Unplugged capture"); },
          SourceDescription::device ("Unplugged capture"), "No Device" },
        { "switched to Stream", [&] { manager.setSourceType (0, SourceKind::stream); },
          SourceDescription::stream ({}), "Stream (no URL)" },
        { "a URL sent", [&] { manager.openStream (0, plain); }, SourceDescription::stream (plain), plain },
        { "to Device and back to Stream", [&] { manager.setSourceType (0, SourceKind::device);
                                                manager.setSourceType (0, SourceKind::stream); },
          SourceDescription::stream ({}), "Stream (no URL)" },
        { "a stream slot added with a URL", [&] { manager.removeSlot (0); manager.addSlot (SourceDescription::stream (plain)); },
          SourceDescription::stream (plain), plain },
        { "a stream slot added without one", [&] { manager.removeSlot (0); manager.addSlot (SourceDescription::stream ({})); },
          SourceDescription::stream ({}), "Stream (no URL)" },
    };

    for (const auto& c : cases)
    {
        c.act();
        // Removing and adding again must leave exactly one slot, so index 0 is always the slot
        // under test.
        ASSERT_EQ (manager.getNumSlots(), 1) << c.what;
        EXPECT_TRUE (manager.describeSlot (0) == c.described) << c.what << ": " << manager.describeSlot (0).name;
        EXPECT_EQ (manager.getSlot (0)->displayName, c.shown) << c.what;
    }

    // An index past the end yields a default-constructed description.
    EXPECT_TRUE (manager.describeSlot (1) == SourceDescription()) << "an invalid index";
}

TEST_F (StreamSlotsBasics, WithoutFfmpegAStreamSlotKeepsItsUrl)
{
    const juce::String plain = LoopbackHttpServer::refusedUrl ("/live.m3u8");
    // Both callables report failure, which the manager shows as "FFmpeg not available".
    SourceManager manager ([] { return false; }, [] { return false; });

    EXPECT_EQ (manager.addSlot (SourceDescription::stream (plain)), 0);
    EXPECT_EQ (manager.getSlot (0)->displayName, "FFmpeg not available");
    // The URL is kept in the description even though nothing can play it.
    EXPECT_TRUE (manager.describeSlot (0) == SourceDescription::stream (plain)) << "so that the session keeps it";
}

TEST_F (StreamSlotsBasics, WithoutFfmpegNoStreamStartsAndLoadingIsNeverRetried)
{
    // Static, so the captureless lambda can count calls: a variable with static storage needs no
    // capture.
    static int loadCalls = 0;
    SourceManager manager ([] { ++loadCalls; return false; }, [] { return false; });
    // Constructing the manager calls the first callable exactly once.
    EXPECT_EQ (loadCalls, 1) << "the constructor makes the one attempt";

    manager.addDeviceSlot ("");
    auto* slot = manager.getSlot (0);

    // An HLS URL, a DASH URL, a link to resolve and an empty URL. Each one fails and still turns
    // the slot into an idle stream slot with a fresh engine and no resolution.
    for (const char* address : { "http://127.0.0.1:1/live.m3u8", "http://127.0.0.1:1/a.mpd",
                                 "https://youtu.be/abc123", "" })
    {
        SCOPED_TRACE (address);
        const auto* oldEngine = slot->engine.get();

        EXPECT_FALSE (manager.openStream (0, address));
        EXPECT_EQ (slot->kind, SourceKind::stream);
        EXPECT_EQ (slot->displayName, "FFmpeg not available");
        EXPECT_NE (slot->engine.get(), oldEngine);
        EXPECT_EQ (testsupport::decoderKindOf (*slot), "none");
        EXPECT_FALSE (manager.isResolving (0));
    }

    // Still one call after four failed opens: loading is never attempted again.
    EXPECT_EQ (loadCalls, 1);
}

TEST_F (StreamSlotsBasics, OnlyALowerCaseMpdAnywhereChoosesTheDashDecoder)
{
    struct Case { std::string path; bool dash; };
    // Only a lower-case ".mpd" anywhere, query included, picks DASH. "/live.m3u8?variant=.mpd"
    // goes to dash, while "/manifest.MPD" and "/play?format=x.MPD" go to ffmpeg.
    const Case cases[] = {
        { "/manifest.mpd", true },
        { "/play?format=x.mpd&x=1", true },
        { "/live.m3u8?variant=.mpd", true },
        { "/manifest.MPD", false },
        { "/play?format=x.MPD", false },
        { "/live.m3u8", false },
    };

    SourceManager manager;
    manager.addDeviceSlot ("");
    auto* slot = manager.getSlot (0);

    for (const auto& c : cases)
    {
        const juce::String address = LoopbackHttpServer::refusedUrl (c.path);
        SCOPED_TRACE (address);

        // The decoder is chosen when the stream is opened, before any connection, so a refused URL
        // still shows which one was picked.
        ASSERT_TRUE (manager.openStream (0, address));
        EXPECT_EQ (slot->displayName, address);
        EXPECT_EQ (slot->url, address);
        EXPECT_EQ (testsupport::decoderKindOf (*slot), c.dash ? "dash" : "ffmpeg");
    }
}

//==============================================================================
TEST_F (StreamSlots, ReportsTheRunningStreamsLayoutAndRate)
{
    struct Case { std::string path; const char* layout; double rate; bool dash; };
    const Case cases[] = {
        { "/six.wav",           "5.1",    44100.0, false },
        { "/hls.m3u8",          "STEREO", 48000.0, false },
        { "/dash/static.mpd",   "MONO",   32000.0, true },
    };

    SourceManager manager;
    manager.addDeviceSlot ("");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // Each case reopens slot 0, replacing the previous stream's decoder.
        ASSERT_TRUE (manager.openStream (0, url (c.path)));
        EXPECT_EQ (testsupport::decoderKindOf (*manager.getSlot (0)), c.dash ? "dash" : "ffmpeg");

        // The layout is known only once the decoder has opened the stream, so the loop polls for
        // up to 20 s. The rate is checked after the layout matches.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return manager.getChannelLayoutText (0) == c.layout; }, 20000))
            << "layout " << manager.getChannelLayoutText (0);
        EXPECT_EQ (manager.getSampleRate (0), c.rate);
    }
}

TEST_F (StreamSlots, AStreamThatHasNotOpenedYetReportsNothing)
{
    // The server never sends headers, so the decoder cannot learn the stream's format.
    media.server->setBehaviour ("/stalled.m3u8", { LoopbackHttpServer::Behaviour::Kind::stallBeforeHeaders });
    SourceManager manager;
    manager.addDeviceSlot ("");

    ASSERT_TRUE (manager.openStream (0, url ("/stalled.m3u8")));
    // Gives the decoder 300 ms to have started, without any format having arrived.
    pumpMessagesFor (300);

    EXPECT_EQ (testsupport::decoderKindOf (*manager.getSlot (0)), "ffmpeg");
    EXPECT_EQ (manager.getChannelLayoutText (0), "NONE");
    EXPECT_EQ (manager.getSampleRate (0), 0.0);
    // Media and its server are shared by all tests, so the held connection is let go before the
    // next test.
    media.server->releaseStalls();
}

TEST_F (StreamSlots, AStreamSlotSwitchedBackToADeviceMeasuresTheDevice)
{
    SourceManager manager;
    manager.addDeviceSlot ("");
    auto* slot = manager.getSlot (0);

    ASSERT_TRUE (manager.openStream (0, url ("/hls.m3u8")));
    // The stream's -23 readings prove it was really playing before the switch.
    ASSERT_TRUE (measuresStream (manager, 0, -23.0));
    const auto* streamEngine = slot->engine.get();

    ASSERT_TRUE (manager.setSourceType (0, SourceKind::device));

    EXPECT_EQ (testsupport::decoderKindOf (*slot), "none");
    EXPECT_EQ (slot->displayName, "Test capture");
    // The url field survives the switch to a device, ready for switching back.
    EXPECT_EQ (slot->url, url ("/hls.m3u8"));
    EXPECT_NE (slot->engine.get(), streamEngine);
    // "STEREO" comes from the two-channel test device, not from the HLS stream.
    EXPECT_EQ (manager.getChannelLayoutText (0), "STEREO");

    // Only the device feeds the new engine: a stream still running would pull it towards -23.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    // Polls every 5 ms for up to 20 s until the integrated reading is within 0.1 LU of -33. For
    // example, -33.05 + 33 gives -0.05, whose absolute value 0.05 ends the wait. No messages are
    // pumped here.
    while (juce::Time::getMillisecondCounter() < deadline
           && std::abs (levelOf (slot->engine->getReadings().integrated) + 33.0) > 0.1)
        juce::Thread::sleep (5);

    // Checked again after the loop, so a timeout fails with the reading shown.
    EXPECT_NEAR (levelOf (slot->engine->getReadings().integrated), -33.0, 0.1);

    // And a stream again: the url field is kept, but the slot starts idle.
    ASSERT_TRUE (manager.setSourceType (0, SourceKind::stream));
    EXPECT_EQ (slot->displayName, "Stream (no URL)");
    EXPECT_EQ (slot->url, url ("/hls.m3u8"));
    EXPECT_EQ (testsupport::decoderKindOf (*slot), "none");
}

//==============================================================================
namespace
{
    /** Two slots, the second one resolving links with a fake yt-dlp. */
    class FakeResolver : public StreamSlots
    {
    protected:
        // Declared before the manager, so the manager is destroyed first and ends any resolution
        // while the fake tool is still installed.
        testsupport::FakeYtDlpOnPath tool;

        struct Report { int index; bool started; };

        SourceManager manager;
        std::vector<Report> reports;

        void SetUp() override
        {
            StreamSlots::SetUp();
            // Set before any slot opens, so every outcome reaching the callback is recorded.
            manager.onStreamResolved = [this] (int index, bool started) { reports.push_back ({ index, started }); };
            manager.addDeviceSlot ("");
            // Slot 1 does the resolving; slot 0 shows that other slots are untouched.
            manager.addDeviceSlot ("");
        }

        // Waits up to 20 s for slot 1 to stop resolving, whether it succeeded or failed.
        bool resolutionEnds()    { return pumpMessagesUntil ([this] { return ! manager.isResolving (1); }, 20000); }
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
        reports.clear();
        // The tool answers after 0.3 s with a notice line before the media URL and exit code 0;
        // the slot still plays that media.
        tool.behave (0.3, "notice: picked a format\n" + url (c.path), 0);
        auto* slot = manager.getSlot (1);

        // openStream returns at once while resolution goes on in the background, with no decoder
        // yet.
        ASSERT_TRUE (manager.openStream (1, youTubeLink));
        EXPECT_TRUE (manager.isResolving (1));
        EXPECT_EQ (slot->displayName, "YouTube: resolving...");
        EXPECT_EQ (slot->url, youTubeLink);
        EXPECT_EQ (testsupport::decoderKindOf (*slot), "none");

        ASSERT_TRUE (resolutionEnds());
        EXPECT_EQ (slot->displayName, "YouTube: " + youTubeLink);
        EXPECT_EQ (slot->url, youTubeLink);
        EXPECT_EQ (testsupport::decoderKindOf (*slot), c.dash ? "dash" : "ffmpeg");
        // Exactly one report for the slot, with started true.
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (reports[0].index, 1);
        EXPECT_TRUE (reports[0].started);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return manager.getChannelLayoutText (1) == c.layout; }, 20000));
    }

    // After the loop, slot 1 plays the last case's HLS media, which must measure -23.
    EXPECT_TRUE (measuresStream (manager, 1, -23.0));
}

TEST_F (FakeResolver, AFailedResolutionShowsTheResolversMessage)
{
    tool.behave (0.1, "ERROR: Video unavailable", 1);
    auto* slot = manager.getSlot (1);

    ASSERT_TRUE (manager.openStream (1, youTubeLink));
    ASSERT_TRUE (resolutionEnds());

    // The display joins the tool's exit code with what it printed.
    EXPECT_EQ (slot->displayName, "YouTube error: yt-dlp failed (exit=1): ERROR: Video unavailable");
    EXPECT_EQ (slot->url, youTubeLink);
    EXPECT_EQ (slot->kind, SourceKind::stream);
    EXPECT_EQ (testsupport::decoderKindOf (*slot), "none");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].index, 1);
    EXPECT_FALSE (reports[0].started);
}

TEST_F (FakeResolver, AResolutionOvertakenByAnotherChangeIsEndedAndDropped)
{
    const juce::String plainUrl = LoopbackHttpServer::refusedUrl ("/other.m3u8");

    struct Case
    {
        const char* change;
        std::function<void (SourceManager&)> apply;
        std::function<void (SourceManager&)> check;
    };

    const Case cases[] = {
        { "switched to a device",
          [] (SourceManager& m) { m.setSourceType (1, SourceKind::device); },
          [] (SourceManager& m) { EXPECT_EQ (m.getSlot (1)->kind, SourceKind::device);
                                  EXPECT_NE (m.getSlot (1)->displayName, "YouTube: " + youTubeLink); } },
        { "given another URL",
          [plainUrl] (SourceManager& m) { m.openStream (1, plainUrl); },
          [plainUrl] (SourceManager& m) { EXPECT_EQ (m.getSlot (1)->displayName, plainUrl);
                                          EXPECT_EQ (m.getSlot (1)->url, plainUrl);
                                          EXPECT_EQ (testsupport::decoderKindOf (*m.getSlot (1)), "ffmpeg"); } },
        { "given another link",
          [] (SourceManager& m) { m.openStream (1, "https://youtu.be/other"); },
          [] (SourceManager& m) { EXPECT_TRUE (m.isResolving (1));
                                  EXPECT_EQ (m.getSlot (1)->url, "https://youtu.be/other"); } },
        { "removed",
          [] (SourceManager& m) { m.removeSlot (1); },
          [] (SourceManager& m) { EXPECT_EQ (m.getNumSlots(), 1); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        reports.clear();
        tool.clearRunPid();
        // The first tool takes 1 s to answer, long enough to be overtaken.
        tool.behave (1.0, url ("/hls.m3u8"), 0);

        // The "removed" case leaves one slot, so a second one is added again before the next case.
        if (manager.getNumSlots() < 2)
            manager.addDeviceSlot ("");

        ASSERT_TRUE (manager.openStream (1, youTubeLink));
        // Waits for the tool's process to start, so the change below overtakes a running
        // resolution.
        const int pid = tool.waitForRunPid();
        ASSERT_GT (pid, 0);

        // Any resolution the change itself starts, as in "given another link", lasts 60 s and
        // cannot report during the 1.5-s pump.
        tool.behave (60.0, url ("/hls.m3u8"), 0);   // a second resolution must not end by itself
        c.apply (manager);
        EXPECT_FALSE (tool.isRunning (pid)) << "the overtaken tool is ended at once";

        // 1.5 s is longer than the first tool's 1-s answer, so an outcome that was not dropped
        // would have arrived.
        pumpMessagesFor (1500);   // past the moment the first tool would have answered
        c.check (manager);
        EXPECT_TRUE (reports.empty());
        EXPECT_EQ (manager.getSlot (0)->kind, SourceKind::device) << "other slots are untouched";

        // Ends a still-running second resolution so that it cannot report into the next case.
        manager.setSourceType (1, SourceKind::device);   // ends a second resolution, if any
    }
}

TEST_F (FakeResolver, AnOutcomeAlreadySentIsDroppedWhenOvertaken)
{
    tool.behave (0.0, url ("/hls.m3u8"), 0);
    ASSERT_TRUE (manager.openStream (1, youTubeLink));

    // Without running the message loop: the tool ends and its outcome waits in the queue.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Waits, without pumping messages, until the tool has started and exited, leaving its outcome
    // queued but undelivered.
    while (juce::Time::getMillisecondCounter() < deadline
           && (tool.runPid() == 0 || testsupport::FakeYtDlpOnPath::isRunning (tool.runPid())))
        juce::Thread::sleep (10);

    // Extra time for the finished resolution to post its outcome.
    juce::Thread::sleep (300);

    const juce::String plainUrl = LoopbackHttpServer::refusedUrl ("/other.m3u8");
    // The overtaking open happens before the queued outcome is delivered.
    ASSERT_TRUE (manager.openStream (1, plainUrl));
    // Pumping delivers the old outcome, which must change neither the slot nor the reports.
    pumpMessagesFor (300);

    EXPECT_EQ (manager.getSlot (1)->displayName, plainUrl);
    EXPECT_EQ (manager.getSlot (1)->url, plainUrl);
    EXPECT_TRUE (reports.empty());
}

TEST_F (FakeResolver, DestroyingTheManagerDuringAResolutionEndsTheTool)
{
    tool.behave (60.0, url ("/hls.m3u8"), 0);
    // A separate manager held by a unique_ptr, so it can be destroyed in the middle of a
    // resolution.
    auto doomed = std::make_unique<SourceManager>();
    bool reported = false;
    doomed->onStreamResolved = [&reported] (int, bool) { reported = true; };
    doomed->addDeviceSlot ("");

    ASSERT_TRUE (doomed->openStream (0, youTubeLink));
    const int pid = tool.waitForRunPid();
    ASSERT_GT (pid, 0);

    const auto started = juce::Time::getMillisecondCounter();
    doomed.reset();

    // The tool would run 60 s; destruction must return well within 10 s. Both counter values are
    // unsigned, so the difference is a plain elapsed time.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u) << "quitting never waits for the tool";
    EXPECT_FALSE (tool.isRunning (pid));
    // Lets any outcome already queued be delivered; the callback must not run after the manager is
    // gone.
    pumpMessagesFor (200);
    EXPECT_FALSE (reported);
}

//==============================================================================
TEST_F (StreamSlots, EveryWayOfOpeningAStreamReadsConnectingFromTheStart)
{
    // A server that never answers: the slot can only be connecting.
    media.server->setBehaviour ("/silent.m3u8", { LoopbackHttpServer::Behaviour::Kind::stallBeforeHeaders });
    SourceManager manager;
    manager.addDeviceSlot ("");

    struct Case { const char* name; std::function<int()> open; };
    const Case cases[] = {
        { "typed into a panel", [&] { manager.openStream (0, url ("/silent.m3u8")); return 0; } },
        { "from the command line, the session or a hand-over",
          [&] { return manager.addSlot (SourceDescription::stream (url ("/silent.m3u8"))); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int index = c.open();
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // Straight after opening, before any health update, the slot reads "Connecting..." at
        // warning level.
        EXPECT_EQ (manager.getHealthText (index, now), "Connecting...");
        EXPECT_EQ (manager.getHealthLevel (index, now), StreamHealth::Level::warning);
    }

    // The shared server lets the held connections go before the next test.
    media.server->releaseStalls();
}

TEST_F (StreamSlots, AUrlThatCanNeverPlayFailsAtOnceAndIsNotTriedAgain)
{
    SourceManager manager;
    const int index = manager.addSlot (SourceDescription::stream ("ftp://127.0.0.1/sine.mp3"));
    const auto start = juce::Time::getMillisecondCounterHiRes();

    // Updates the health and reads its text until it starts with "Failed", within 5 s.
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        manager.updateStreamHealth (juce::Time::getMillisecondCounterHiRes());
        return manager.getHealthText (index, juce::Time::getMillisecondCounterHiRes()).startsWith ("Failed");
    }, 5000));

    // Read at the earlier start time it still fails, so the text does not come from elapsed time.
    EXPECT_EQ (manager.getHealthText (index, start), "Failed: protocol not allowed: ftp");

    // Well past the first reconnect's pause it has not been opened again (it would read "Connecting...").
    pumpMessagesFor ((int) StreamHealth::pauseBeforeAttempt (1) + 500);
    const auto later = juce::Time::getMillisecondCounterHiRes();
    manager.updateStreamHealth (later);

    EXPECT_EQ (manager.getHealthText (index, later), "Failed: protocol not allowed: ftp");
    // A URL that cannot play stays failed at bad level.
    EXPECT_EQ (manager.getHealthLevel (index, later), StreamHealth::Level::bad);
}
