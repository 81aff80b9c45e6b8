// The metrics server on 127.0.0.1: what a scrape and /api/sources say, who may ask, and what a
// hostile or slow client can and cannot do to it.
#include "app/GzipBody.h"
#include "app/MetricsExposition.h"
#include "app/MetricsServer.h"
#include "app/ReadingsLine.h"
#include "app/SourcesJson.h"
#include "support/LoopbackHttpClient.h"
#include "support/LoopbackSockets.h"
#include "support/ServedMetrics.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


#include <memory>
#include <string>
#include <vector>

using testsupport::LoopbackHttpClient;
using testsupport::ServedSample;

namespace
{
    // The token the server is given in the token test; the wrong, shorter and longer tokens there
    // are built from it so that each differs from it only at its end.
    const std::string rightToken = "s3cret-token-0123456789abcdef";

    // Builds one whole header line ending in CRLF, in the form the client's get takes as extra
    // headers. The Basic case below shows that only the Bearer scheme counts.
    std::string authorised (const std::string& token)   { return "Authorization: Bearer " + token + "\r\n"; }

}

// The scrape is first compared whole with the exposition of the same snapshot, then read line by
// line so that a failure names the one reading that went wrong.
TEST (MetricsServer, AScrapeSaysEveryReadingThatHasAValueAndNoOther)
{
    ServedSample served;
    ASSERT_TRUE (served.isServing()) << served.started.problem;

    const auto response = LoopbackHttpClient::get (served.server.getPort(), "/metrics");
    ASSERT_EQ (LoopbackHttpClient::statusOf (response), 200) << response;
    // version=0.0.4 is the content type of the Prometheus text exposition format, which scrapers
    // look for.
    EXPECT_NE (response.find ("Content-Type: text/plain; version=0.0.4"), std::string::npos) << response;

    const auto text = LoopbackHttpClient::bodyOf (response);
    // The body must be byte for byte the exposition of the snapshot the sample published; the
    // cases below then pin down what that text holds.
    EXPECT_EQ (text, MetricsExposition::textOf (served.snapshot));

    // The labels each of the first source's lines opens with; the cases close them with further
    // labels or with "}" and a value.
    const std::string first = R"({source="1",name="http://127.0.0.1:8000/live.m3u8")";
    const std::string second = R"({source="2",name="Mic \"A\" \\ B\nC")";

    struct Case
    {
        const char* what;
        std::string line;   // a whole line of the text
        // A present line is looked for with its newline, so -23.5 cannot be matched by -23.55. An
        // absent one is looked for without it, so a case ending in "}" rules out that series with
        // any value.
        bool present;
    };

    // The second source has no readings yet, so its loudness and peak series must be left out
    // rather than written with a floor value. Neither part of its URL named in the last two cases
    // may appear.
    const Case cases[] = {
        { "momentary", "tarnowell_momentary_lufs" + first + "} -23.5", true },
        { "short-term", "tarnowell_short_term_lufs" + first + "} -22.25", true },
        { "integrated since reset", "tarnowell_integrated_lufs" + first + ",window=\"reset\"} -23.75", true },
        { "integrated over 10 minutes", "tarnowell_integrated_lufs" + first + ",window=\"10m\"} -24.5", true },
        { "integrated over an hour", "tarnowell_integrated_lufs" + first + ",window=\"1h\"} -25", true },
        { "loudness range", "tarnowell_loudness_range_lu" + first + "} 4.5", true },
        { "true peak", "tarnowell_true_peak_dbtp" + first + "} -1.5", true },
        { "the default target", "tarnowell_target_lufs" + first + "} -23", true },
        { "its tolerance", "tarnowell_target_tolerance_lu" + first + "} 1", true },
        { "its true-peak limit", "tarnowell_target_true_peak_dbtp" + first + "} -1", true },
        { "audio flows", "tarnowell_source_up" + first + "} 1", true },
        { "the current health", "tarnowell_health" + first + ",state=\"good\"} 1", true },
        { "another health", "tarnowell_health" + first + ",state=\"bad\"} 0", true },
        { "reconnects", "tarnowell_reconnects_total" + first + "} 3", true },
        { "frames", "tarnowell_frames_analysed_total" + first + "} 480000", true },
        { "an alarm raised", "tarnowell_alarm_active" + first + ",alarm=\"loudness\"} 1", true },
        { "an alarm not raised", "tarnowell_alarm_active" + first + ",alarm=\"true_peak\"} 0", true },
        { "a counter's type", "# TYPE tarnowell_reconnects_total counter", true },
        { "a gauge's type", "# TYPE tarnowell_momentary_lufs gauge", true },
        { "no 24-hour reading yet", "tarnowell_integrated_lufs" + first + ",window=\"24h\"}", false },
        { "no momentary loudness yet", "tarnowell_momentary_lufs" + second + "}", false },
        { "no integrated loudness yet", "tarnowell_integrated_lufs" + second + ",window=\"reset\"}", false },
        { "no true peak yet", "tarnowell_true_peak_dbtp" + second + "}", false },
        { "the floor is never written for nothing", "-70", false },
        { "the hostile name escaped, its target", "tarnowell_target_lufs" + second + "} -24", true },
        { "its tolerance", "tarnowell_target_tolerance_lu" + second + "} 2", true },
        { "no audio", "tarnowell_source_up" + second + "} 0", true },
        { "inactive", "tarnowell_health" + second + ",state=\"inactive\"} 1", true },
        { "a device never reconnects", "tarnowell_reconnects_total" + second + "} 0", true },
        { "an alarm watched", "tarnowell_alarm_active" + second + ",alarm=\"silence\"} 0", true },
        { "an alarm switched off", "tarnowell_alarm_active" + second + ",alarm=\"loudness\"}", false },
        { "no secret of the URL", "secret", false },
        { "no password", "pass@", false },
    };

    for (const auto& c : cases)
    {
        // Present lines must end in a newline; absent ones must not occur even as a prefix of a
        // longer line.
        const bool found = c.present ? text.find (c.line + "\n") != std::string::npos : text.find (c.line) != std::string::npos;
        EXPECT_EQ (found, c.present) << c.what << ": " << c.line << "\n" << text;
    }
}

// Same text as a plain scrape, once it is decompressed; only the encoding may change.
TEST (MetricsServer, AScraperThatTakesGzipGetsTheSameTextCompressed)
{
    ServedSample served;
    ASSERT_TRUE (served.isServing()) << served.started.problem;

    const auto response = LoopbackHttpClient::get (served.server.getPort(), "/metrics", "Accept-Encoding: gzip\r\n");
    ASSERT_EQ (LoopbackHttpClient::statusOf (response), 200) << response;
    EXPECT_NE (response.find ("Content-Encoding: gzip"), std::string::npos) << response;

    const auto body = LoopbackHttpClient::bodyOf (response);
    // The stream reads the body in place without a copy, so body must outlive it; here both live
    // to the end of the test.
    juce::MemoryInputStream compressed (body.data(), body.size(), false);
    // gzipFormat makes the decompressor expect a gzip header, not a zlib one, so a zlib body would
    // fail to decode.
    juce::GZIPDecompressorInputStream gzip (&compressed, false, juce::GZIPDecompressorInputStream::gzipFormat);
    EXPECT_EQ (gzip.readEntireStreamAsString().toStdString(), MetricsExposition::textOf (served.snapshot));
}

// Covers a missing or empty header, the name in any case, lists, q-values where q=0 refuses and a
// positive one accepts, the wildcard, and a token that only contains "gzip", which must not count.
TEST (GzipBody, WhoTakesIt)
{
    struct Case
    {
        const char* header;
        bool accepted;
    };

    const Case cases[] = {
        { nullptr, false }, { "", false }, { "gzip", true }, { "GZIP", true }, { "deflate, gzip", true },
        { "gzip;q=1.0, identity; q=0.5, *;q=0", true }, { "gzip;q=0", false }, { "gzip; q=0.0", false },
        { "identity", false }, { "*", true }, { "x-gzip-not", false }, { "br, deflate", false },
    };

    // A null header is printed as "(none)", since streaming a null char pointer is undefined.
    for (const auto& c : cases)
        EXPECT_EQ (GzipBody::isAccepted (c.header), c.accepted) << (c.header != nullptr ? c.header : "(none)");
}

// Runs Prometheus's own linter on a live scrape; the test is skipped, not failed, where promtool
// is absent.
TEST (MetricsServer, PromtoolFindsNothingToSayOfARealScrape)
{
    const juce::File promtool ("/usr/bin/promtool");

    if (! promtool.existsAsFile())
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";

    ServedSample served;
    ASSERT_TRUE (served.isServing()) << served.started.problem;

    const auto text = LoopbackHttpClient::bodyOf (LoopbackHttpClient::get (served.server.getPort(), "/metrics"));
    ASSERT_NE (text.find ("tarnowell_momentary_lufs"), std::string::npos) << text;

    testsupport::TemporaryFolder folder;
    const auto scrape = folder.getChildFile ("scrape.txt");
    // The text is written as plain bytes with no byte-order mark and "\n" line ends, so promtool
    // reads exactly what was served.
    ASSERT_TRUE (scrape.replaceWithText (text, false, false, "\n"));

    juce::ChildProcess check;
    // The path goes in as $0, the first argument after the -c script, so it is never spliced into
    // the shell text; 2>&1 brings promtool's complaints into the output read below.
    ASSERT_TRUE (check.start (juce::StringArray { "/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\" 2>&1",
                                                  scrape.getFullPathName() }));
    // Output is read before waiting so a child that fills its pipe cannot block the wait.
    const auto said = check.readAllProcessOutput();
    ASSERT_TRUE (check.waitForProcessToFinish (LoopbackHttpClient::longestWaitMs));
    EXPECT_EQ (check.getExitCode(), 0u) << said;
    // Exit code 0 is not enough: any lint finding it prints fails the test too.
    EXPECT_EQ (said, juce::String()) << text;
}

// Each element must be, as parsed JSON, what ReadingsLine::make gives for the same source and the
// snapshot's time. Comparing parsed values ignores key order and spacing.
TEST (MetricsServer, ApiSourcesIsTheHeadlessLinesAsOneArray)
{
    ServedSample served;
    ASSERT_TRUE (served.isServing()) << served.started.problem;

    const auto response = LoopbackHttpClient::get (served.server.getPort(), "/api/sources");
    ASSERT_EQ (LoopbackHttpClient::statusOf (response), 200) << response;
    EXPECT_NE (response.find ("Content-Type: application/json"), std::string::npos) << response;

    // With no callback and exceptions off, bad JSON yields a discarded value instead of throwing,
    // so the is_array check reports it along with the response.
    const auto array = nlohmann::json::parse (LoopbackHttpClient::bodyOf (response), nullptr, false);
    ASSERT_TRUE (array.is_array()) << response;
    ASSERT_EQ (array.size(), served.snapshot.sources.size());

    for (size_t i = 0; i < array.size(); ++i)
    {
        const auto& entry = served.snapshot.sources[i];
        EXPECT_EQ (array[i], nlohmann::json::parse (ReadingsLine::make (entry.number, entry.description, entry.readings,
                                                                        entry.status, served.snapshot.utcMs))) << i;
    }

    EXPECT_EQ (array[0]["momentary"], -23.5);
    EXPECT_TRUE (array[1]["momentary"].is_null()) << "a reading without a value is null there";
    EXPECT_EQ (array[1]["index"], 2);
}

TEST (MetricsServer, EveryRequestNeedsTheTokenWhenThereIsOne)
{
    // Built with a token, so every path, known or not, must ask for it.
    ServedSample served { MetricsToken (rightToken) };
    ASSERT_TRUE (served.isServing()) << served.started.problem;

    struct Case
    {
        const char* what;
        std::string path, headers;
        int status;
    };

    const Case cases[] = {
        { "no token", "/metrics", "", 401 },
        { "no token for the JSON", "/api/sources", "", 401 },
        { "a wrong token", "/metrics", authorised ("s3cret-token-0123456789abcdeX"), 401 },
        { "a shorter one", "/metrics", authorised ("s3cret-token"), 401 },
        { "a longer one", "/metrics", authorised (rightToken + "0"), 401 },
        { "another scheme", "/metrics", "Authorization: Basic " + rightToken + "\r\n", 401 },
        { "the scheme alone", "/metrics", "Authorization: Bearer \r\n", 401 },
        { "the right token", "/metrics", authorised (rightToken), 200 },
        { "the right token for the JSON", "/api/sources", authorised (rightToken), 200 },
        { "the right token, a path that is not there", "/nothing", authorised (rightToken), 404 },
        { "no token, a path that is not there", "/nothing", "", 401 },
    };

    for (const auto& c : cases)
    {
        const auto response = LoopbackHttpClient::get (served.server.getPort(), c.path, c.headers);
        EXPECT_EQ (LoopbackHttpClient::statusOf (response), c.status) << c.what << "\n" << response;

        // A refusal must name the Bearer scheme and carry no metric text.
        if (c.status == 401)
        {
            EXPECT_NE (response.find ("WWW-Authenticate: Bearer"), std::string::npos) << c.what;
            EXPECT_EQ (response.find ("tarnowell_"), std::string::npos) << c.what;
        }
    }
}

// Requests are sent raw through exchange, so malformed ones reach the server exactly as written.
TEST (MetricsServer, OnlyGetsWithoutABodyAndWithinTheHeaderBoundAreAnswered)
{
    ServedSample served;
    ASSERT_TRUE (served.isServing()) << served.started.problem;

    const std::string start = "Host: 127.0.0.1\r\n";
    // A header line of bytes of 'a' plus its name and CRLF; the near case takes 200 bytes off the
    // bound to leave room for the request line and Host, so the whole stays under it.
    const auto filler = [] (int bytes) { return "X-Filler: " + std::string ((size_t) bytes, 'a') + "\r\n"; };

    struct Case
    {
        const char* what;
        std::string request;
        int status;   // 0: closed without an answer
    };

    const Case cases[] = {
        { "a plain GET", "GET /metrics HTTP/1.1\r\n" + start + "\r\n", 200 },
        { "a header of nearly the most bytes", "GET /metrics HTTP/1.1\r\n" + start + filler (MetricsServer::maxHeaderBytes - 200) + "\r\n", 200 },
        { "a header over the most", "GET /metrics HTTP/1.1\r\n" + start + filler (MetricsServer::maxHeaderBytes + 100) + "\r\n", 400 },
        { "a header far over", "GET /metrics HTTP/1.1\r\n" + start + filler (MetricsServer::maxHeaderBytes * 8) + "\r\n", 400 },
        { "a GET with a body", "GET /metrics HTTP/1.1\r\n" + start + "Content-Length: 5\r\n\r\nhello", 400 },
        { "a chunked GET", "GET /metrics HTTP/1.1\r\n" + start + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400 },
        { "a POST", "POST /metrics HTTP/1.1\r\n" + start + "Content-Length: 5\r\n\r\nhello", 405 },
        { "a PUT", "PUT /api/sources HTTP/1.1\r\n" + start + "Content-Length: 2\r\n\r\n[]", 405 },
        { "a DELETE", "DELETE /metrics HTTP/1.1\r\n" + start + "\r\n", 405 },
        { "a HEAD", "HEAD /metrics HTTP/1.1\r\n" + start + "\r\n", 405 },
    };

    for (const auto& c : cases)
    {
        const auto response = LoopbackHttpClient::exchange (served.server.getPort(), c.request);
        const auto status = LoopbackHttpClient::statusOf (response);
        EXPECT_EQ (status, c.status) << c.what << "\n" << response.substr (0, 300);

        // Whatever a refused request gets back, it must carry no metric text.
        if (c.status != 200)
        {
            EXPECT_EQ (response.find ("tarnowell_"), std::string::npos) << c.what;
        }
    }
}

TEST (MetricsServer, PathsAndTheTimeBeforeTheFirstSnapshot)
{
    // Port 0 lets the system pick a free port; getPort then gives the one bound.
    MetricsServer server ({ MetricsAddress { MetricsAddress::loopbackHost, 0 }, std::nullopt });
    ASSERT_EQ (server.start().outcome, MetricsServer::Outcome::serving);

    // Before the first publish there is nothing to serve, so both paths answer 503 rather than an
    // empty body.
    EXPECT_EQ (LoopbackHttpClient::statusOf (LoopbackHttpClient::get (server.getPort(), "/metrics")), 503);
    EXPECT_EQ (LoopbackHttpClient::statusOf (LoopbackHttpClient::get (server.getPort(), "/api/sources")), 503);

    server.publish (std::make_shared<const MetricsSnapshot> (testsupport::sampleSnapshot()));

    struct Case
    {
        const char* path;
        int status;
    };

    // A query string is ignored, but paths must match whole: a trailing slash or the bare prefix
    // is 404.
    for (const auto& c : { Case { "/metrics", 200 }, Case { "/api/sources", 200 }, Case { "/metrics?x=1", 200 },
                           Case { "/", 404 }, Case { "/metrics/", 404 }, Case { "/api", 404 } })
        EXPECT_EQ (LoopbackHttpClient::statusOf (LoopbackHttpClient::get (server.getPort(), c.path)), c.status) << c.path;
}

TEST (MetricsServer, AnAddressInUseIsSaid)
{
    ServedSample served;
    ASSERT_TRUE (served.isServing()) << served.started.problem;

    // The same host and port the running server holds, so binding must fail.
    MetricsServer second ({ MetricsAddress { MetricsAddress::loopbackHost, served.server.getPort() }, std::nullopt });
    const auto started = second.start();
    EXPECT_EQ (started.outcome, MetricsServer::Outcome::cannotListen);
    // The problem must name the address tried, and the failed server must report port 0.
    EXPECT_TRUE (started.problem.contains ("127.0.0.1:" + juce::String (served.server.getPort()))) << started.problem;
    EXPECT_EQ (second.getPort(), 0);
}

TEST (MetricsServer, AClientSendingAByteASecondIsCutOff)
{
    // The request below is 67 bytes, about 67 s at a byte a second; with a 1.5 s limit the server
    // should give up after two bytes or so.
    constexpr int requestTimeoutMs = 1500;
    ServedSample served { std::nullopt, requestTimeoutMs };
    ASSERT_TRUE (served.isServing()) << served.started.problem;

    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow-client\r\n\r\n";
    const int fd = testsupport::connectToLoopback (served.server.getPort());
    ASSERT_GE (fd, 0);

    // A byte, then a second of listening for the server's end, and again.
    size_t sent = 0;
    bool closedByServer = false;
    std::string received;

    // Stops once the whole request has gone or the server has answered or closed.
    while (sent < request.size() && ! closedByServer)
    {
        // A failed send, such as after the server resets the connection, also ends the loop.
        if (! testsupport::sendAll (fd, request.data() + sent, 1))
            break;

        ++sent;
        pollfd p { fd, POLLIN, 0 };

        // Waiting up to a second both paces the bytes and watches for the server's end.
        if (::poll (&p, 1, 1000) > 0)
        {
            char buffer[4096];
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            // recv at or below zero means the server closed or the connection failed; any bytes at
            // all also end the loop, since the server has then answered early.
            closedByServer = n <= 0;
            received.append (buffer, (size_t) std::max<ssize_t> (0, n));
            closedByServer = closedByServer || ! received.empty();
        }
    }

    ::close (fd);
    // Had the server waited for the whole request, every byte would have gone through.
    EXPECT_LT (sent, request.size()) << "the whole request went through at a byte a second";
    // Whatever the server sent when it cut the client off, it must not be a successful scrape.
    EXPECT_EQ (received.find ("200 OK"), std::string::npos) << received;

    // Others are answered as before.
    EXPECT_EQ (LoopbackHttpClient::statusOf (LoopbackHttpClient::get (served.server.getPort(), "/metrics")), 200);
}
