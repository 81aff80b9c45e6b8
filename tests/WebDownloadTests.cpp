// What a download gives its worker from a loopback server: bodies larger than what may wait to be
// read, error answers, failures, the server's Date, request headers, and the schemes it refuses.
#include "streams/DashManifest.h"
#include "streams/WebDownload.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::LoopbackHttpServer;
using Kind = LoopbackHttpServer::Behaviour::Kind;

namespace
{
    // Ten seconds for the connection, far above what a loopback answer takes, so only the cases
    // built to fail ever fail to open.
    constexpr int connectionTimeoutMs = 10000;

    // The date is read after close, so the cases also show that the server's Date stays readable
    // once the request is closed.
    struct Result { bool opened = false; int status = 0; std::string body; juce::String date; };

    // Records the status right after open, even when open fails, then reads in chunks of `chunk`
    // bytes until read gives zero or less, and closes before taking the date.
    Result fetch (const std::string& url, const juce::String& headers = {}, int chunk = 7000)
    {
        WebDownload web;
        Result result;
        result.opened = web.open (juce::URL (url), headers, connectionTimeoutMs);
        result.status = web.getStatusCode();
        std::string buffer ((std::size_t) chunk, '\0');

        for (int got; (got = web.read (buffer.data(), chunk)) > 0;)
            result.body.append (buffer.data(), (std::size_t) got);

        web.close();
        result.date = web.getDateHeader();
        return result;
    }

    /** A body of `size` bytes that differ from place to place, so that a lost or repeated
        piece shows. */
    std::string patterned (std::size_t size)
    {
        std::string body (size, '\0');

        // The i / 4096 term moves the sequence by one letter every 4096 bytes: i = 0 gives 'a', i
        // = 1 gives 'h', i = 4095 gives 'n' and i = 4096 gives 'v', so two pieces 4096 bytes apart
        // never match.
        for (std::size_t i = 0; i < size; ++i)
            body[i] = (char) ('a' + (i * 7 + i / 4096) % 26);

        return body;
    }
}

TEST (WebDownload, AnswersReachTheWorkerAsTheServerSentThem)
{
    LoopbackHttpServer server;
    // Five times the pending limit plus 123, so the body overruns that limit several times and
    // does not end on a multiple of it.
    const auto large = patterned (CurlTransfer::maxPendingBytes * 5 + 123);
    server.setBody ("/large", large);
    server.setBody ("/small", "hello");
    // A 404 answer: the cases expect it to open with its status and an empty body, unlike a
    // connection closed without an answer.
    server.setBehaviour ("/missing", { Kind::status, 0, 404 });
    server.setBehaviour ("/closed", { Kind::closeAtOnce });

    struct Case { const char* name; std::string url; bool opened; int status; std::string body; };
    const Case cases[] = {
        { "larger than what may wait to be read", server.url ("/large"), true, 200, large },
        { "small",                                server.url ("/small"), true, 200, "hello" },
        { "an error answer",                      server.url ("/missing"), true, 404, "" },
        { "closed without an answer",             server.url ("/closed"), false, 0, "" },
        { "refused",                              LoopbackHttpServer::refusedUrl ("/x"), false, 0, "" },
        { "a scheme other than the web's",        "ftp://127.0.0.1:" + std::to_string (server.port()) + "/small", false, 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = fetch (c.url);
        EXPECT_EQ (result.opened, c.opened);
        // A status is compared only when the download opened; a failed open must report 0.
        EXPECT_EQ (result.status, c.opened ? c.status : 0);
        // Compared with == so that a mismatch reports the two sizes rather than printing bodies of
        // hundreds of kilobytes.
        EXPECT_TRUE (result.body == c.body) << result.body.size() << " bytes against " << c.body.size();
    }
}

TEST (WebDownload, SendsItsHeadersAndKeepsTheServersDate)
{
    LoopbackHttpServer server;
    server.setBody ("/manifest.mpd", "<MPD/>");
    // The offset is in seconds; 3600 puts the server's clock an hour ahead.
    server.setClockOffset (3600);

    const auto result = fetch (server.url ("/manifest.mpd"), "Accept: application/dash+xml\r\nX-Test: one\r\n");
    ASSERT_TRUE (result.opened);
    EXPECT_EQ (result.body, "<MPD/>");

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].headers.at ("accept"), "application/dash+xml");
    EXPECT_EQ (requests[0].headers.at ("x-test"), "one");

    // An hour ahead of ours, as the server said it.
    const auto aheadMs = parseServerTime (result.date) - juce::Time::currentTimeMillis();
    // A tolerance of one minute around 3600000 ms covers the time between the answer and this
    // line.
    EXPECT_NEAR ((double) aheadMs, 3600000.0, 60000.0) << result.date;
    server.setClockOffset (0);
    // With the offset back at zero, the test expects the result to carry no date at all.
    EXPECT_TRUE (fetch (server.url ("/manifest.mpd")).date.isEmpty());
}

TEST (WebDownload, ALocalFileIsReadAsItIs)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder.getFile().getChildFile ("local.mpd");
    ASSERT_TRUE (file.replaceWithText ("<MPD type=\"static\"/>"));

    // A file URL made from the file; the local read is expected to report status 200 like a web
    // answer.
    const auto result = fetch (juce::URL (file).toString (false).toStdString());
    EXPECT_TRUE (result.opened);
    EXPECT_EQ (result.status, 200);
    EXPECT_EQ (result.body, "<MPD type=\"static\"/>");
}
