#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport
{
    namespace
    {
        sockaddr_in loopbackAddress (int port)
        {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            address.sin_port = htons ((uint16_t) port);
            return address;
        }
    }

    int bindLoopbackSocket (int type, int& port)
    {
        const int fd = ::socket (AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error ("socket() failed");

        const int yes = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        auto address = loopbackAddress (0);
        socklen_t length = sizeof (address);

        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        {
            ::close (fd);
            throw std::runtime_error ("bind() on 127.0.0.1 failed");
        }

        port = ntohs (address.sin_port);
        return fd;
    }

    int freeLoopbackPort (int type)
    {
        int port = 0;
        ::close (bindLoopbackSocket (type, port));
        return port;
    }

    int connectToLoopback (int port)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = loopbackAddress (port);

        if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
            return fd;

        if (fd >= 0)
            ::close (fd);

        return -1;
    }

    bool sendAll (int fd, const char* data, std::size_t size)
    {
        while (size > 0)
        {
            const auto n = ::send (fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;

            data += n;
            size -= (std::size_t) n;
        }

        return true;
    }
}
