// The test server that the stream tests rely on: files, ranges, misbehaviours, request log.
#include "support/LoopbackHttpServer.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using testsupport::LoopbackHttpServer;
using Kind = LoopbackHttpServer::Behaviour::Kind;

namespace
{
    /** Sends a raw request and returns all bytes received until the server closes (or 2 s of silence). */
    std::string fetch (int port, const std::string& request, bool* connected = nullptr)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) port);

        // Reported through connected so a test can tell a refused port from a server that sent
        // nothing; both cases return an empty string.
        const bool ok = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        if (connected != nullptr)
            *connected = ok;

        std::string reply;
        if (ok)
        {
            // The 2-s receive timeout makes recv fail instead of blocking when a server stalls
            // without closing, and that failure ends the read loop below.
            timeval timeout { 2, 0 };
            ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
            ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);

            char buffer[4096];
            // Reads until recv returns 0 (the server closed) or less (timeout or error); the reply
            // keeps status line, headers and body together.
            for (ssize_t n; (n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
                reply.append (buffer, (std::size_t) n);
        }

        ::close (fd);
        return reply;
    }

    std::string get (int port, const std::string& target, const std::string& headers = {})
    {
        return fetch (port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    }

    std::string bodyOf (const std::string& reply)
    {
        const auto end = reply.find ("\r\n\r\n");
        // A reply without a blank line, such as the empty one from a closed connection, yields an
        // empty body.
        return end == std::string::npos ? std::string() : reply.substr (end + 4);
    }

    int portOf (const std::string& url)
    {
        return std::stoi (url.substr (url.rfind (':') + 1));
    }
}

TEST (LoopbackHttpServer, ServesFilesBodiesAndRangesAndLogsRequests)
{
    testsupport::TempFolder folder;
    folder.getFile().getChildFile ("a.m3u8").replaceWithText ("0123456789");
    LoopbackHttpServer server (folder.path());
    server.setBody ("/live.mpd", "<MPD/>", "application/dash+xml");

    // The query x=1 is logged apart from the path, so this request still counts toward
    // requestCount("/a.m3u8").
    const auto file = get (server.port(), "/a.m3u8?x=1", "Accept: text/plain\r\n");
    EXPECT_NE (file.find ("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE (file.find ("application/vnd.apple.mpegurl"), std::string::npos);
    EXPECT_EQ (bodyOf (file), "0123456789");

    const auto range = get (server.port(), "/a.m3u8", "Range: bytes=3-5\r\n");
    EXPECT_NE (range.find ("HTTP/1.1 206"), std::string::npos);
    EXPECT_NE (range.find ("Content-Range: bytes 3-5/10"), std::string::npos);
    EXPECT_EQ (bodyOf (range), "345");

    EXPECT_EQ (bodyOf (get (server.port(), "/live.mpd")), "<MPD/>");
    EXPECT_NE (get (server.port(), "/missing").find ("HTTP/1.1 404"), std::string::npos);
    // A target that climbs out of the served folder is answered 404, like a missing file.
    EXPECT_NE (get (server.port(), "/../etc/passwd").find ("HTTP/1.1 404"), std::string::npos);

    EXPECT_EQ (server.requestCount ("/a.m3u8"), 2);
    // Five requests: two to /a.m3u8, then /live.mpd, /missing and /../etc/passwd; the 404 ones are
    // logged as well.
    EXPECT_EQ (server.totalRequestCount(), 5);
    const auto first = server.requests().front();
    EXPECT_EQ (first.query, "x=1");
    EXPECT_EQ (first.headers.at ("accept"), "text/plain");
}

TEST (LoopbackHttpServer, MisbehavesAsToldForTheGivenNumberOfRequests)
{
    LoopbackHttpServer server;
    server.setBody ("/f", std::string (1000, 'x'));

    // The last argument limits the rule to one request, so only the first GET is cut at 100 bytes.
    server.setBehaviour ("/f", { Kind::cutAfterBytes, 100 }, 1);
    EXPECT_EQ (bodyOf (get (server.port(), "/f")).size(), 100u);
    EXPECT_EQ (bodyOf (get (server.port(), "/f")).size(), 1000u);   // the rule was used up

    server.setBehaviour ("*", { Kind::status, 0, 503 });
    EXPECT_NE (get (server.port(), "/f").find ("HTTP/1.1 503"), std::string::npos);
    // Cleared before the next case, so only the /f rule applies there.
    server.clearBehaviour ("*");

    server.setBehaviour ("/f", { Kind::closeAtOnce });
    EXPECT_EQ (get (server.port(), "/f"), "");

    bool connected = false;
    // refusedUrl names a port that takes no connection, so connect fails and connected is set
    // false.
    fetch (portOf (LoopbackHttpServer::refusedUrl ("/")), "GET / HTTP/1.1\r\n\r\n", &connected);
    EXPECT_FALSE (connected);
}

TEST (LoopbackHttpServer, StallsUntilReleasedOrDestroyed)
{
    std::string reply;
    std::thread stalledClient;
    {
        LoopbackHttpServer server;
        server.setBody ("/f", std::string (1000, 'x'));
        server.setBehaviour ("/f", { Kind::stallAfterBytes, 10 });

        std::thread client ([&] { reply = get (server.port(), "/f"); });
        // Polls up to 200 times at 10 ms, two seconds in all, for the server to report the stalled
        // connection.
        for (int i = 0; i < 200 && server.stalledConnections() == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        EXPECT_EQ (server.stalledConnections(), 1);
        server.releaseStalls();
        client.join();
        // Releasing ends the stalled connection after the 10 body bytes already sent.
        EXPECT_EQ (bodyOf (reply).size(), 10u);

        server.setBehaviour ("/f", { Kind::stallBeforeHeaders });
        // Captures the port by value, since this thread outlives the server at the end of the
        // block.
        stalledClient = std::thread ([&reply, port = server.port()] { reply = get (port, "/f"); });
        for (int i = 0; i < 200 && server.stalledConnections() == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_EQ (server.stalledConnections(), 1);
    }   // the server's destructor must end the stalled connection

    // Joined only after the server is gone: its destructor has to end the connection, and the
    // reply is empty because no headers were ever sent.
    stalledClient.join();
    EXPECT_EQ (reply, "");
}
