#pragma once

#include <string>

namespace testsupport
{
    /** A raw HTTP client on 127.0.0.1, for servers under test: requests sent as written, bytes
        received as they come. */
    struct LoopbackHttpClient
    {
        /** The longest any exchange waits for its answer, so that no test hangs on a server. */
        static constexpr int longestWaitMs = 30000;

        /** Sends the request text as it is and returns all that comes back until the server
            closes (empty when the connection is refused). */
        static std::string exchange (int port, const std::string& request);

        /** A GET of the path, with the extra header lines (each ending in "\r\n"). */
        static std::string get (int port, const std::string& path, const std::string& extraHeaders = {});

        /** The status of a response ("HTTP/1.1 200 OK..."), 0 when there is none. */
        static int statusOf (const std::string& response);

        /** What follows the header of a response. */
        static std::string bodyOf (const std::string& response);

        /** All the socket receives until the peer closes it or longestWaitMs passes. */
        static std::string receiveUntilClosed (int fd);
    };
}
