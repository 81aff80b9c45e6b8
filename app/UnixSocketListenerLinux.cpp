#include "app/ChannelListener.h"

#include "app/UnixSocketConnection.h"

#include <cerrno>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Linux: a Unix stream socket bound to a path in the user's private folder, which nobody else
// can reach (InstanceNames); the path goes when the listener does.
namespace
{
    constexpr int pendingConnections = 4;

    const sockaddr* asGeneric (const sockaddr_un& address)
    {
        return reinterpret_cast<const sockaddr*> (&address);
    }

    /** The socket's identity on disk, to remove the path only while it is still this socket. */
    std::optional<ino_t> socketAt (const std::string& path)
    {
        struct stat info {};
        return ::lstat (path.c_str(), &info) == 0 && S_ISSOCK (info.st_mode) ? std::optional<ino_t> (info.st_ino)
                                                                                : std::nullopt;
    }

    /** Whether a listener takes connections at the address. */
    bool somebodyListensAt (const sockaddr_un& address)
    {
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto listens = fd >= 0 && ::connect (fd, asGeneric (address), sizeof (address)) == 0;

        if (fd >= 0)
            ::close (fd);

        return listens;
    }

    class UnixSocketListener : public ChannelListener
    {
    public:
        UnixSocketListener (int listeningSocket, std::string boundPath, ino_t boundSocket)
            : fd (listeningSocket), path (std::move (boundPath)), inode (boundSocket) {}

        ~UnixSocketListener() override
        {
            if (socketAt (path) == inode)
                ::unlink (path.c_str());

            ::close (fd);
        }

        std::unique_ptr<ChannelConnection> nextConnection (int waitMs) override
        {
            pollfd waiting { fd, POLLIN, 0 };

            if (::poll (&waiting, 1, waitMs) <= 0)
                return nullptr;

            const auto connected = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);
            return connected >= 0 ? std::make_unique<UnixSocketConnection> (connected) : nullptr;
        }

    private:
        const int fd;
        const std::string path;
        const ino_t inode;

        JUCE_DECLARE_NON_COPYABLE (UnixSocketListener)
    };
}

std::unique_ptr<ChannelListener> ChannelListener::open (const juce::String& name)
{
    const auto address = UnixSocketConnection::addressOf (name);
    const auto fd = address.has_value() ? ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;

    if (fd < 0)
        return nullptr;

    const auto path = name.toStdString();
    auto bound = ::bind (fd, asGeneric (*address), sizeof (*address)) == 0;

    // A socket that an instance which ended abruptly left behind, and nobody listens at, is replaced.
    if (! bound && errno == EADDRINUSE && socketAt (path).has_value() && ! somebodyListensAt (*address)
         && ::unlink (path.c_str()) == 0)
        bound = ::bind (fd, asGeneric (*address), sizeof (*address)) == 0;

    const auto inode = bound ? socketAt (path) : std::nullopt;

    if (! inode.has_value() || ::listen (fd, pendingConnections) != 0)
    {
        if (inode.has_value())
            ::unlink (path.c_str());

        ::close (fd);
        return nullptr;
    }

    return std::make_unique<UnixSocketListener> (fd, path, *inode);
}
