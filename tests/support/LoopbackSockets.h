#pragma once

#include <cstddef>

namespace testsupport
{
    /** A socket of this type (SOCK_STREAM or SOCK_DGRAM) bound to an ephemeral port on
        127.0.0.1, whose number goes to `port`; throws when none can be had. */
    int bindLoopbackSocket (int type, int& port);

    /** A port on 127.0.0.1 that nothing of this type uses at the moment. */
    int freeLoopbackPort (int type);

    /** A TCP connection to 127.0.0.1:port; -1 when refused. */
    int connectToLoopback (int port);

    /** Sends all of `data`, without SIGPIPE; false once the peer has gone. */
    bool sendAll (int fd, const char* data, std::size_t size);
}
