// A download cancelled from another thread wherever its worker waits: before the server answers,
// in the middle of a stalled or endless body, between two bytes of a trickle. Also run under
// ThreadSanitizer: the request is only ever driven and closed by the worker.
#include "streams/WebDownload.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

using testsupport::LoopbackHttpServer;
using Kind = LoopbackHttpServer::Behaviour::Kind;

namespace
{
    constexpr int connectionTimeoutMs = 10000;
    constexpr auto promptly = std::chrono::seconds (5);   // far below every time-out of the request

    /** Opens the URL and reads until the body ends; the bytes read. [worker thread] */
    std::size_t download (WebDownload& web, const std::string& url)
    {
        if (! web.open (juce::URL (url), {}, connectionTimeoutMs))
            return 0;

        std::size_t total = 0;
        char buffer[4096];

        for (int got; (got = web.read (buffer, (int) sizeof (buffer))) > 0;)
            total += (std::size_t) got;

        web.close();
        return total;
    }

    template <typename Condition>
    bool waitFor (Condition condition)
    {
        for (int i = 0; i < 1000 && ! condition(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return condition();
    }
}

TEST (WebDownloadConcurrency, ACancelEndsTheWorkersWaitWhereverItIs)
{
    LoopbackHttpServer server;
    const std::string body (200000, 'x');
    server.setBody ("/body", body);

    // An endless body has no whole to fall short of: it only has to end.
    struct Case { const char* name; LoopbackHttpServer::Behaviour behaviour; bool waitForStall; int readingMs; bool partial; };
    const Case cases[] = {
        { "before the headers",         { Kind::stallBeforeHeaders },    true,  0,   true },
        { "in a stalled body",          { Kind::stallAfterBytes, 5000 }, true,  0,   true },
        { "in an endless body",         { Kind::endless },               false, 300, false },
        { "between bytes of a trickle", { Kind::trickle, 0, 500, 200 },  false, 300, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.setBehaviour ("/body", c.behaviour);
        WebDownload web;
        auto worker = std::async (std::launch::async, [&] { return download (web, server.url ("/body")); });

        if (c.waitForStall)
            ASSERT_TRUE (waitFor ([&] { return server.stalledConnections() == 1; }));
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (c.readingMs));

        web.cancel();
        ASSERT_EQ (worker.wait_for (promptly), std::future_status::ready);
        const auto got = worker.get();

        if (c.partial)
            EXPECT_LT (got, body.size());
        EXPECT_TRUE (web.isCancelled());

        // Cancelled stays cancelled until rearmed; then the same object downloads again.
        server.clearBehaviour ("/body");
        EXPECT_FALSE (web.open (juce::URL (server.url ("/body")), {}, connectionTimeoutMs));
        web.rearm();
        EXPECT_EQ (download (web, server.url ("/body")), body.size());
        server.releaseStalls();
    }
}

TEST (WebDownloadConcurrency, CancelsRacingTheWorkerAtEveryMomentLeaveNothingBehind)
{
    LoopbackHttpServer server;
    server.setBody ("/small", std::string (3000, 's'));

    // Many short downloads, each cancelled after a different delay: before open, during it,
    // while reading, after close. ThreadSanitizer and AddressSanitizer watch every moment.
    for (int i = 0; i < 60; ++i)
    {
        WebDownload web;
        auto worker = std::async (std::launch::async, [&] { return download (web, server.url ("/small")); });
        std::this_thread::sleep_for (std::chrono::microseconds (i * 150));
        web.cancel();
        ASSERT_EQ (worker.wait_for (promptly), std::future_status::ready) << "cancelled after " << i * 150 << " us";
        const auto got = worker.get();
        EXPECT_TRUE (got == 0 || got == 3000 || web.isCancelled()) << got;
    }
}
