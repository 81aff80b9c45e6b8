/*
 * Runs a CONNECT-only HTTP proxy on loopback. One thread accepts clients, and serve() runs on its
 * own thread for each connection. It reads the request, dials the local port it names, replies 200
 * or 403 and then relays bytes both ways. Every socket is recorded under the lock, so the
 * destructor can wake and end every thread before it closes the sockets.
 */
#include "LoopbackConnectProxy.h"
#include "LoopbackSockets.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport
{
    namespace
    {
        constexpr std::size_t longestRequest = 8192;
        constexpr int pollSliceMs = 100;   // how often a relay looks whether the proxy is stopping
        constexpr std::size_t relayChunk = 16384;
    }

    LoopbackConnectProxy::LoopbackConnectProxy()
    {
        listenFd = bindLoopbackSocket (SOCK_STREAM, listenPort);

        if (::listen (listenFd, 16) != 0)
        {
            ::close (listenFd);
            throw std::runtime_error ("the proxy could not listen on 127.0.0.1");
        }

        acceptThread = std::thread ([this] { acceptLoop(); });
    }

    LoopbackConnectProxy::~LoopbackConnectProxy()
    {
        // stopping is set first, and shutting down the listening socket makes the pending accept
        // fail, so the accept loop sees the flag and ends.
        stopping = true;
        ::shutdown (listenFd, SHUT_RDWR);
        acceptThread.join();
        ::close (listenFd);

        std::vector<std::thread> threads;
        {
            // Shutting every socket wakes each relay's poll or recv, so its thread ends.
            const std::lock_guard<std::mutex> guard (lock);
            for (const int fd : openSockets)
                ::shutdown (fd, SHUT_RDWR);
            // The threads are joined outside the lock, because serve() takes it to record its
            // server socket.
            threads.swap (connectionThreads);
        }

        for (auto& thread : threads)
            thread.join();

        // Closed only after every thread has been joined, so no thread is left using a closed
        // descriptor.
        for (const int fd : openSockets)
            ::close (fd);
    }

    std::string LoopbackConnectProxy::address() const
    {
        return "http://127.0.0.1:" + std::to_string (listenPort);
    }

    void LoopbackConnectProxy::acceptLoop()
    {
        while (! stopping.load())
        {
            // SOCK_CLOEXEC keeps the socket out of any child process. A failed accept just loops
            // back and tests the flag again.
            const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;

            const std::lock_guard<std::mutex> guard (lock);
            openSockets.push_back (fd);
            connectionThreads.emplace_back ([this, fd] { serve (fd); });
        }
    }

    void LoopbackConnectProxy::serve (int clientFd)
    {
        // The request line and headers, up to the blank line.
        std::string request;
        char c = 0;

        // Read one byte at a time, so no byte after the blank line is taken from the tunnel.
        // Reading stops at 8192 bytes, at the blank line or when recv fails.
        while (request.size() < longestRequest && request.find ("\r\n\r\n") == std::string::npos
               && ::recv (clientFd, &c, 1, 0) == 1)
            request += c;

        const std::string prefix = "CONNECT 127.0.0.1:";
        int serverFd = -1;

        if (request.rfind (prefix, 0) == 0)
            serverFd = connectToLoopback (std::atoi (request.c_str() + prefix.size()));

        if (serverFd < 0)
        {
            const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
            sendAll (clientFd, refusal.data(), refusal.size());
            return;
        }

        {
            const std::lock_guard<std::mutex> guard (lock);
            // Recorded so the destructor can shut this socket down and later close it.
            openSockets.push_back (serverFd);
        }

        ++tunnels;
        const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";

        if (! sendAll (clientFd, established.data(), established.size()))
            return;

        pollfd ends[] = { { clientFd, POLLIN, 0 }, { serverFd, POLLIN, 0 } };
        char buffer[relayChunk];

        while (! stopping.load())
        {
            // The 100 ms timeout bounds how long a relay runs after stopping is set.
            if (::poll (ends, 2, pollSliceMs) < 0)
                break;

            bool open = true;

            for (int i = 0; i < 2 && open; ++i)
            {
                if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;

                const auto n = ::recv (ends[i].fd, buffer, sizeof (buffer), 0);
                // A hang-up or error also triggers a read. A result of zero or less, or a failed
                // send to the other end, ends the relay.
                open = n > 0 && sendAll (ends[1 - i].fd, buffer, (std::size_t) n);
            }

            if (! open)
                break;
        }

        ::shutdown (clientFd, SHUT_RDWR);
        ::shutdown (serverFd, SHUT_RDWR);
    }
}
