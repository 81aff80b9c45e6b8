#include "app/InstanceChannel.h"

#include "app/CommandLine.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    constexpr int pollIntervalMs = 200;
    constexpr int handOverRetryMs = 100;
    constexpr int pendingConnections = 4;
    constexpr size_t longestReply = 16;

    // The listener serves one sender at a time, each for at most messageTimeoutMs: a sender
    // waits for its answer long enough to see one stuck sender before it through.
    constexpr int senderWaitMs = 3 * InstanceChannel::messageTimeoutMs;
    const std::string acceptedReply = "ok";

    /** A socket address in the abstract namespace: a NUL byte, then the name. */
    struct AbstractAddress
    {
        explicit AbstractAddress (const juce::String& name)
        {
            const auto bytes = name.toStdString();
            const auto length = std::min (bytes.size(), sizeof (address.sun_path) - 1);
            address.sun_family = AF_UNIX;
            std::memcpy (address.sun_path + 1, bytes.data(), length);
            size = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + length);
        }

        const sockaddr* get() const noexcept    { return reinterpret_cast<const sockaddr*> (&address); }

        sockaddr_un address {};
        socklen_t size = 0;
    };

    /** Closes a descriptor when it goes. */
    struct Descriptor
    {
        explicit Descriptor (int descriptor) : fd (descriptor) {}
        ~Descriptor()    { if (fd >= 0) ::close (fd); }

        const int fd;

        JUCE_DECLARE_NON_COPYABLE (Descriptor)
    };

    bool peerIsSameUser (int fd)
    {
        ucred credentials {};
        socklen_t length = sizeof (credentials);
        return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
                && credentials.uid == ::geteuid();
    }

    /** Every blocking call on the socket (connect, send, recv) gives up after this long. */
    void limitWaits (int fd, int milliseconds)
    {
        const timeval limit { milliseconds / 1000, (milliseconds % 1000) * 1000 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
        ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
    }

    bool sendAll (int fd, const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();)
        {
            const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return false;

            sent += (size_t) n;
        }

        return true;
    }

    /** What the other end sends until it stops sending; nothing when that is more than
        maxBytes, fails, or is not over by the deadline. */
    std::optional<std::string> receiveAll (int fd, size_t maxBytes, juce::uint32 deadline)
    {
        std::string bytes;
        char buffer[4096];

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n == 0)
                return bytes;

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0 || bytes.size() + (size_t) n > maxBytes)
                return std::nullopt;

            bytes.append (buffer, (size_t) n);
        }

        return std::nullopt;
    }

    std::string encode (const juce::StringArray& arguments)
    {
        std::string bytes;

        for (const auto& argument : arguments)
            bytes.append (argument.toRawUTF8(), argument.getNumBytesAsUTF8()).push_back ('\0');

        return bytes;
    }

    /** The arguments of a message: valid UTF-8 pieces, each followed by a NUL byte. */
    std::optional<juce::StringArray> decode (const std::string& bytes)
    {
        juce::StringArray arguments;

        for (size_t start = 0; start < bytes.size();)
        {
            const auto end = bytes.find ('\0', start);

            if (end == std::string::npos
                 || ! juce::CharPointer_UTF8::isValidString (bytes.data() + start, (int) (end - start)))
                return std::nullopt;

            arguments.add (juce::String::fromUTF8 (bytes.data() + start, (int) (end - start)));
            start = end + 1;
        }

        return arguments;
    }

    /** True while a process holds the lock that JUCE keeps one instance of the program with.
        The lock is only looked at, never taken, so that a start going on meanwhile is never
        turned away by this look. */
    bool anotherInstanceRuns()
    {
        const juce::File folder (juce::File ("/var/tmp").isDirectory() ? "/var/tmp" : "/tmp");
        const auto lockFile = folder.getChildFile ("juceAppLock_" JUCE_APPLICATION_NAME_STRING);
        const Descriptor fd (::open (lockFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC));

        struct flock query {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;

        return fd.fd >= 0 && ::fcntl (fd.fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    }
}

//==============================================================================
InstanceChannel::InstanceChannel (const juce::String& name, SourcesReceiver onSources)
    : juce::Thread ("InstanceChannel"),
      receiver (std::move (onSources))
{
    const AbstractAddress address (name);
    listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (listener >= 0 && (::bind (listener, address.get(), address.size) != 0
                           || ::listen (listener, pendingConnections) != 0))
    {
        ::close (listener);
        listener = -1;
    }

    if (listener >= 0)
        startThread (juce::Thread::Priority::low);
}

InstanceChannel::~InstanceChannel()
{
    *alive = false;
    stopThread (pollIntervalMs + 2 * messageTimeoutMs);

    if (listener >= 0)
        ::close (listener);
}

void InstanceChannel::run()
{
    while (! threadShouldExit())
    {
        pollfd waiting { listener, POLLIN, 0 };

        if (::poll (&waiting, 1, pollIntervalMs) <= 0)
            continue;

        const Descriptor connection (::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC));

        if (connection.fd >= 0)
            serve (connection.fd);
    }
}

void InstanceChannel::serve (int connection)
{
    if (! peerIsSameUser (connection))
        return;

    limitWaits (connection, messageTimeoutMs);
    const auto bytes = receiveAll (connection, maxMessageBytes, juce::Time::getMillisecondCounter() + messageTimeoutMs);
    const auto arguments = bytes.has_value() ? decode (*bytes) : std::nullopt;

    if (! arguments.has_value())
        return;

    const auto line = CommandLine::parse (*arguments);

    // Closing without the answer is how a message is refused.
    if (line.action == CommandLine::Action::run && sendAll (connection, acceptedReply))
        deliver (line.sources);
}

void InstanceChannel::deliver (const std::vector<SourceDescription>& sources)
{
    juce::MessageManager::callAsync ([isAlive = alive, onSources = receiver, sources]
                                     {
                                         if (*isAlive)
                                             onSources (sources);
                                     });
}

//==============================================================================
InstanceChannel::Delivery InstanceChannel::send (const juce::String& name, const juce::StringArray& arguments)
{
    const Descriptor socket (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const AbstractAddress address (name);

    if (socket.fd < 0)
        return Delivery::nobodyListens;

    limitWaits (socket.fd, senderWaitMs);

    if (::connect (socket.fd, address.get(), address.size) != 0)
        return Delivery::nobodyListens;

    const auto message = encode (arguments);

    if (! peerIsSameUser (socket.fd) || message.size() > maxMessageBytes || ! sendAll (socket.fd, message))
        return Delivery::refused;

    ::shutdown (socket.fd, SHUT_WR);
    const auto reply = receiveAll (socket.fd, longestReply, juce::Time::getMillisecondCounter() + senderWaitMs);
    return reply == acceptedReply ? Delivery::delivered : Delivery::refused;
}

juce::String InstanceChannel::nameFor (const juce::File& sessionFile)
{
    return "Tarnowell/" + juce::String ((int) ::geteuid()) + "/"
           + juce::String::toHexString (sessionFile.getFullPathName().hashCode64());
}

std::optional<int> InstanceChannel::handOver (const juce::String& name, const juce::StringArray& arguments,
                                              std::ostream& err)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) handOverWaitMs;

    for (;;)
    {
        switch (send (name, arguments))
        {
            case Delivery::delivered:
                return 0;

            case Delivery::refused:
                err << "Tarnowell: the running Tarnowell did not take these sources" << std::endl;
                return 1;

            case Delivery::nobodyListens:
                break;
        }

        // Nobody listens: either nothing runs, or an instance is still starting, or one runs
        // with another session (or for another user), which this start cannot reach.
        if (! anotherInstanceRuns())
            return std::nullopt;

        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            err << "Tarnowell already runs, with another session or for another user: this start ends" << std::endl;
            return 1;
        }

        juce::Thread::sleep (handOverRetryMs);
    }
}
