// The health of a stream source as its panel shows it, and the reconnect schedule: the state
// machine on its own with a clock the test drives, then on real decoders and loopback servers.
#include "sources/StreamHealth.h"

#include <gtest/gtest.h>

using Ending = StreamHealth::Ending;
using Level = StreamHealth::Level;

TEST (StreamHealthStates, WhatEachMomentShows)
{
    // Each step gives the clock time passed to the call, one of the six action words the loop
    // matches, and the text, level and reconnect flag expected at that same time just after the
    // action.
    struct Step { double atMs; const char* action; const char* text; Level level; bool reconnectDue; };

    // One stream's life: connect, play, buffer, stall, drop, wait, reconnect, play again.
    const Step steps[] = {
        { 0,      "start",   "Connecting...",                   Level::warning,  false },
        { 400,    "audio",   "Playing",                         Level::good,     false },
        { 1400,   "silent",  "Playing",                         Level::good,     false },
        { 1500,   "silent",  "Buffering",                       Level::warning,  false },
        { 5400,   "silent",  "Buffering",                       Level::warning,  false },
        { 17400,  "silent",  "Stalled 17 s",                    Level::warning,  false },
        { 18000,  "drop",    "Reconnecting in 1 s (attempt 1)", Level::warning,  false },
        { 18999,  "silent",  "Reconnecting in 1 s (attempt 1)", Level::warning,  false },
        { 19000,  "silent",  "Reconnecting in 0 s (attempt 1)", Level::warning,  true },
        { 19000,  "start",   "Connecting...",                   Level::warning,  false },
        { 19100,  "drop",    "Reconnecting in 2 s (attempt 2)", Level::warning,  false },
        { 21100,  "start",   "Connecting...",                   Level::warning,  false },
        { 21200,  "drop",    "Reconnecting in 4 s (attempt 3)", Level::warning,  false },
        { 25200,  "start",   "Connecting...",                   Level::warning,  false },
        { 25500,  "audio",   "Playing",                         Level::good,     false },
        { 26000,  "drop",    "Reconnecting in 1 s (attempt 1)", Level::warning,  false },   // audio flowed: the schedule starts over
        { 27000,  "start",   "Connecting...",                   Level::warning,  false },
        { 27100,  "end",     "Ended",                           Level::inactive, false },
        { 90000,  "silent",  "Ended",                           Level::inactive, false },
        { 90000,  "start",   "Connecting...",                   Level::warning,  false },
        { 90100,  "fail",    "Failed: No audio in MPD",         Level::bad,      false },
        { 200000, "silent",  "Failed: No audio in MPD",         Level::bad,      false },
    };

    // One object runs the whole table, so every step builds on the state the steps before it left.
    StreamHealth health;
    // Before any call the panel shows nothing.
    EXPECT_EQ (health.getText (0), "");

    // The silent steps trace the thresholds: 1000 ms after the audio at 400 it still reads
    // Playing, and 1100 ms after it reads Buffering. At 17400 it reads "Stalled 17 s", 17000 ms
    // since that audio.
    for (const auto& step : steps)
    {
        // Converted to juce::String so == compares contents, not pointers.
        const juce::String action (step.action);

        // Only the failedForGood reason reaches the text ("Failed: No audio in MPD"); the reasons
        // given with dropped and onDemandEnd never appear in the expected lines.
        if (action == "start")       health.started (step.atMs);
        else if (action == "audio")  health.observe (step.atMs, true);
        else if (action == "silent") health.observe (step.atMs, false);
        else if (action == "drop")   health.finished (step.atMs, Ending::dropped, "Open failed (err=-111)");
        else if (action == "end")    health.finished (step.atMs, Ending::onDemandEnd, "Stream ended");
        else if (action == "fail")   health.finished (step.atMs, Ending::failedForGood, "No audio in MPD");

        // The action and time streamed after each check point to the failing step.
        EXPECT_EQ (health.getText (step.atMs), step.text) << step.action << " at " << step.atMs;
        EXPECT_EQ (health.getLevel (step.atMs), step.level) << step.action << " at " << step.atMs;
        // The drop at 18000 waits 1000 ms for attempt 1, so at 18999 it is not yet due and still
        // shows 1 s: the remaining 1 ms rounds up. At 19000 it is due, and the following start
        // clears it again.
        EXPECT_EQ (health.isReconnectDue (step.atMs), step.reconnectDue) << step.action << " at " << step.atMs;
    }
}

// Checks the pause schedule on its own, then through started/finished on one object.
TEST (StreamHealthStates, PausesGrowThenStayAtThirtySeconds)
{
    // The pause doubles from 1000 ms. Attempt 6 would be 32000, so it is capped at 30000, and so
    // is every later attempt.
    const double expected[] = { 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000 };

    for (int attempt = 1; attempt <= 8; ++attempt)
        EXPECT_EQ (StreamHealth::pauseBeforeAttempt (attempt), expected[attempt - 1]) << attempt;

    StreamHealth health;
    // Advanced by exactly each pause, so every start falls on the first moment its reconnect is
    // due.
    double now = 0;

    for (int attempt = 1; attempt <= 8; ++attempt)
    {
        health.started (now);
        // The count goes up once for each start after the first.
        EXPECT_EQ (health.getReconnects(), attempt - 1) << "the first run is no reconnect";
        health.finished (now, Ending::dropped, "Read error (gave up after retries)");
        // One millisecond before the pause ends the reconnect is not yet due.
        EXPECT_FALSE (health.isReconnectDue (now + expected[attempt - 1] - 1)) << attempt;
        now += expected[attempt - 1];
        EXPECT_TRUE (health.isReconnectDue (now)) << attempt;
    }
}

//==============================================================================
// On real decoders: a loopback server, HLS made by the ffmpeg tool, stream sources of a monitor.
#include "metering/LoudnessEngine.h"
#include "sources/Monitor.h"
#include "support/FakeYtDlp.h"
#include "support/LoopbackHttpServer.h"
#include "support/SourceDecoder.h"
#include "support/TestAudioDevice.h"
#include "support/TestMedia.h"

#include <vector>

using testsupport::LoopbackHttpServer;
using Behaviour = LoopbackHttpServer::Behaviour;

namespace
{
    /** A stream source of a monitor that ticks it, as the program's does; no view takes part. */
    class FollowedStream
    {
    public:
        // The source is the first one added, so it sits at index 0, which source() relies on.
        FollowedStream (const juce::String& url)
        {
            monitor.add (SourceDescription::stream (url));
            monitor.startTicking();
        }

        // Dereferences index 0 unchecked, so it needs the source the constructor added.
        Source& source() const   { return *monitor.get (0); }

        /** Follows the source until its health line starts with `prefix`; false after the time limit. */
        bool waitForHealth (const juce::String& prefix, int limitMs = 40000)
        {
            // The lambda is checked again while messages are pumped. The call returns false if the
            // prefix has not shown by limitMs.
            return testsupport::pumpMessagesUntil ([&]
            {
                const auto text = source().getStatus().healthText;

                // Only changes are recorded, so seen lists each state the health line passed
                // through, for the failure messages.
                if (seen.isEmpty() || seen.strings.getLast() != text)
                    seen.add (text);

                return text.startsWith (prefix);
            }, limitMs);
        }

        // Declared before monitor, so it is built first and destroyed last, and the capture device
        // exists for the monitor's whole life.
        testaudio::TemporaryAlsaConfig alsa { { testaudio::CaptureDevice { "Test capture", 2, -33.0 } } };
        Monitor monitor;
        juce::StringArray seen;
    };

    struct LiveMedia
    {
        testsupport::TempFolder folder;
        // True only if the HLS was made and live.m3u8 was written.
        bool made = false;

        LiveMedia()
        {
            made = testsupport::makeSineHls (folder.getFile());

            // The first five segments as a live playlist: no end. (The stream's last segment is
            // a short remainder, too short to start playing from.)
            juce::StringArray lines;
            lines.addLines (folder.getFile().getChildFile ("hls.m3u8").loadFileAsString());
            juce::String live;
            int segments = 0;

            for (const auto& line : lines)
            {
                // Dropping the end and playlist-type tags makes the list read as live. After the
                // fifth ".ts" line every later line is skipped, including the next segment's
                // #EXTINF.
                if (line.startsWith ("#EXT-X-ENDLIST") || line.startsWith ("#EXT-X-PLAYLIST-TYPE") || segments == 5)
                    continue;

                live << line << "\n";
                segments += line.endsWith (".ts") ? 1 : 0;
            }

            made = made && folder.getFile().getChildFile ("live.m3u8").replaceWithText (live, false, false, "\n");
        }
    };
}

TEST (StreamHealthOfRealStreams, ALiveStreamThatDropsIsReopenedAndItsMeasurementGoesOn)
{
    LiveMedia media;
    ASSERT_TRUE (media.made);
    LoopbackHttpServer server (media.folder.path());

    FollowedStream stream (server.url ("/live.m3u8"));
    // The address is kept to prove the engine is the same object after the reconnect.
    auto* engine = &stream.source().getEngine();
    ASSERT_TRUE (stream.waitForHealth ("Playing")) << stream.seen.joinIntoString (" | ").toStdString();

    // The server goes away: the stream drops and waits to reconnect, again and again.
    server.setBehaviour ("*", { Behaviour::Kind::closeAtOnce });
    ASSERT_TRUE (stream.waitForHealth ("Reconnecting in")) << stream.seen.joinIntoString (" | ").toStdString();
    // Taken after the drop, so a later reading can show that the measurement was neither reset nor
    // restarted.
    const auto integratedBefore = engine->getReadings().integrated.value_or (0.0);
    // Reaching attempt 2 shows the retries go on while the server still closes at once.
    ASSERT_TRUE (stream.waitForHealth ("Reconnecting in 2 s (attempt 2)")) << stream.seen.joinIntoString (" | ").toStdString();

    // It comes back: the same engine measures on.
    server.clearBehaviour ("*");
    ASSERT_TRUE (stream.waitForHealth ("Playing")) << stream.seen.joinIntoString (" | ").toStdString();

    EXPECT_EQ (&stream.source().getEngine(), engine);
    EXPECT_GE (stream.source().getStatus().reconnects, 2) << "attempts 1 and 2 at least";
    // Still within 0.2 of the reading taken at the drop, so the reopened stream added to the same
    // measurement.
    EXPECT_NEAR (engine->getReadings().integrated.value_or (0.0), integratedBefore, 0.2);
    EXPECT_NEAR (engine->getReadings().integrated.value_or (0.0), -23.0, 0.3);
}

TEST (StreamHealthOfRealStreams, EndingsThatAreNotReopened)
{
    LiveMedia media;
    ASSERT_TRUE (media.made);
    LoopbackHttpServer server (media.folder.path());
    // The manifest names only a video set, so there is no audio to decode.
    server.setBody ("/video.mpd", "<MPD><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\"/></AdaptationSet></Period></MPD>");

    struct Case { const char* path; const char* finalText; };
    const Case cases[] = { { "/hls.m3u8", "Ended" },
                           { "/video.mpd", "Failed: No audio in MPD" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        FollowedStream stream (server.url (c.path));
        ASSERT_TRUE (stream.waitForHealth (c.finalText)) << stream.seen.joinIntoString (" | ").toStdString();

        const auto requests = server.requestCount (c.path);
        // 2500 ms covers the 1 s and 2 s pauses a reopen would have waited, so any retry would
        // show as an extra request.
        testsupport::pumpMessagesFor (2500);
        EXPECT_EQ (server.requestCount (c.path), requests);   // not opened again
    }
}

TEST (StreamHealthOfRealStreams, ADashManifestThatIsNotThereYetIsTriedAgainUntilItIs)
{
    LiveMedia media;
    ASSERT_TRUE (media.made);
    // A 20 s sine at -23 in 2 s DASH segments, written next to the HLS files.
    ASSERT_TRUE (testsupport::runFfmpeg (media.folder.getFile(), { "-f", "lavfi", "-i", testsupport::sineSource (-23.0, 2, 48000, 20.0),
                                                                   "-c:a", "aac", "-b:a", "160k", "-f", "dash", "-seg_duration", "2",
                                                                   "static.mpd" }));
    LoopbackHttpServer server (media.folder.path());
    // The manifest answers 404 until the behaviour is cleared.
    server.setBehaviour ("/static.mpd", { Behaviour::Kind::status, 0, 404 });

    FollowedStream stream (server.url ("/static.mpd"));
    ASSERT_TRUE (stream.waitForHealth ("Reconnecting in 2 s (attempt 2)")) << stream.seen.joinIntoString (" | ").toStdString();

    server.clearBehaviour ("/static.mpd");
    ASSERT_TRUE (stream.waitForHealth ("Playing")) << stream.seen.joinIntoString (" | ").toStdString();
    // Being a static manifest, it ends after its 20 s instead of being reopened.
    ASSERT_TRUE (stream.waitForHealth ("Ended")) << stream.seen.joinIntoString (" | ").toStdString();
    EXPECT_NEAR (stream.source().getEngine().getReadings().integrated.value_or (0.0), -23.0, 0.3);
}

TEST (StreamHealthOfRealStreams, ASwitchEndsTheWaitForAReconnect)
{
    FollowedStream stream (LoopbackHttpServer::refusedUrl ("/gone.m3u8"));
    ASSERT_TRUE (stream.waitForHealth ("Reconnecting in 1 s (attempt 1)"));

    // Replacing a source that is waiting to reconnect with an empty stream gives a source whose
    // health line is empty.
    auto& waiting = stream.monitor.replace (stream.source(), SourceDescription::stream (""));
    EXPECT_EQ (waiting.getStatus().healthText, "");
    auto& device = stream.monitor.replace (waiting, SourceDescription::device (""));
    // 1500 ms outlasts the 1 s pause, so a reconnect left over from the first source would have
    // started a decoder by now.
    testsupport::pumpMessagesFor (1500);
    EXPECT_EQ (testsupport::decoderKindOf (device), "none");
    EXPECT_EQ (device.getStatus().kind, SourceKind::device);
}
