/*
 * Linux side of the channel's connections over a Unix stream socket. connectTo turns the name into
 * an address, opens a close-on-exec socket, bounds its waits by InstanceChannel::senderWaitMs and
 * connects. The sender then calls sendMessage, whose half-close marks where the message ends, and
 * receiveReply, which reads until the listener closes. The listening side reads with
 * receiveMessage and answers with sendReply. Each read gathers chunks of receiveBufferBytes until
 * the peer closes, and gives up on an error, at the time limit or past maxBytes.
 */
#include "app/UnixSocketConnection.h"

#include "app/InstanceChannel.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
    constexpr size_t receiveBufferBytes = 4096;
}

UnixSocketConnection::UnixSocketConnection (int connectedSocket) : fd (connectedSocket) {}

UnixSocketConnection::~UnixSocketConnection()
{
    // A negative descriptor is never closed.
    if (fd >= 0)
        ::close (fd);
}

std::optional<sockaddr_un> UnixSocketConnection::addressOf (const juce::String& path)
{
    sockaddr_un address {};
    const auto bytes = path.toStdString();

    // The path and its closing NUL.
    if (bytes.empty() || bytes.size() >= sizeof (address.sun_path))
        return std::nullopt;

    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, bytes.data(), bytes.size());
    return address;
}

void UnixSocketConnection::limitWaits (int socket, int milliseconds)
{
    constexpr int msPerSecond = 1000, usPerMs = 1000;
    // The limit is split into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    const timeval limit { milliseconds / msPerSecond, (milliseconds % msPerSecond) * usPerMs };
    ::setsockopt (socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    ::setsockopt (socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
}

std::unique_ptr<ChannelConnection> ChannelConnection::connectTo (const juce::String& name)
{
    const auto address = UnixSocketConnection::addressOf (name);

    if (! address.has_value())
        return nullptr;

    const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return nullptr;

    // The connection owns the descriptor from here on, so each later failed return closes the
    // socket.
    auto connection = std::make_unique<UnixSocketConnection> (fd);
    UnixSocketConnection::limitWaits (fd, InstanceChannel::senderWaitMs);

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&*address), sizeof (*address)) != 0)
        return nullptr;

    return connection;
}

bool UnixSocketConnection::peerIsSameUser() const
{
    ucred credentials {};
    socklen_t length = sizeof (credentials);
    // The peer's uid is compared with this process's effective uid; a failed query counts as
    // another user.
    return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
            && credentials.uid == ::geteuid();
}

bool UnixSocketConnection::sendMessage (const std::string& bytes)
{
    if (! sendReply (bytes))
        return false;

    ::shutdown (fd, SHUT_WR);
    return true;
}

bool UnixSocketConnection::sendReply (const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();)
    {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        // Zero bytes sent or any error other than EINTR ends the send as a failure, including a
        // send that timed out under limitWaits.
        if (n <= 0)
            return false;

        sent += (size_t) n;
    }

    return true;
}

std::optional<std::string> UnixSocketConnection::receiveReply (size_t maxBytes, int timeoutMs)
{
    return receiveMessage (maxBytes, timeoutMs);
}

std::optional<std::string> UnixSocketConnection::receiveMessage (size_t maxBytes, int timeoutMs)
{
    limitWaits (fd, timeoutMs);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    std::string bytes;
    char buffer[receiveBufferBytes];

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        // An orderly close ends the message; with nothing sent before it, the result is an empty
        // string.
        if (n == 0)
            return bytes;

        if (n < 0 && errno == EINTR)
            continue;

        // Chunks are checked before they are appended: with maxBytes 10000, three full 4096-byte
        // reads make 12288 and the third gives nothing.
        if (n < 0 || bytes.size() + (size_t) n > maxBytes)
            return std::nullopt;

        bytes.append (buffer, (size_t) n);
    }

    return std::nullopt;
}
