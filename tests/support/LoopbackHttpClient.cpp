/*
 * Makes one-shot HTTP exchanges over loopback: exchange() connects, sends the whole request and
 * reads until the server closes or longestWaitMs passes, while statusOf and bodyOf pick apart the
 * raw response text.
 */
#include "LoopbackHttpClient.h"

#include "LoopbackSockets.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace testsupport
{
    std::string LoopbackHttpClient::exchange (int port, const std::string& request)
    {
        const int fd = connectToLoopback (port);

        // An empty response means the connection failed.
        if (fd < 0)
            return {};

        sendAll (fd, request.data(), request.size());
        auto response = receiveUntilClosed (fd);
        ::close (fd);
        return response;
    }

    std::string LoopbackHttpClient::get (int port, const std::string& path, const std::string& extraHeaders)
    {
        // extraHeaders must end each header with CRLF; the final CRLF ends the header block.
        return exchange (port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
    }

    int LoopbackHttpClient::statusOf (const std::string& response)
    {
        const auto space = response.find (' ');
        // The number after the first space, so "HTTP/1.1 404 Not Found" gives 404; a response that
        // does not start with "HTTP/" gives 0.
        return response.rfind ("HTTP/", 0) == 0 && space != std::string::npos ? std::atoi (response.c_str() + space + 1) : 0;
    }

    std::string LoopbackHttpClient::bodyOf (const std::string& response)
    {
        const auto end = response.find ("\r\n\r\n");
        // Everything after the first blank line, taken as it stands with no chunk decoding.
        return end == std::string::npos ? std::string() : response.substr (end + 4);
    }

    std::string LoopbackHttpClient::receiveUntilClosed (int fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (longestWaitMs);
        std::string received;
        char buffer[65536];

        while (std::chrono::steady_clock::now() < deadline)
        {
            pollfd p { fd, POLLIN, 0 };
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

            // Each poll waits only for the time left. A timeout, an error or a closed peer ends
            // the loop, and whatever has arrived so far is returned.
            if (::poll (&p, 1, (int) std::max<long long> (0, left.count())) <= 0)
                break;

            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            received.append (buffer, (std::size_t) n);
        }

        return received;
    }
}
