#include "app/InstanceChannel.h"

#include "app/CommandLine.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstring>
#include <string>

#if JUCE_WINDOWS
 #include <algorithm>
 #include <vector>
 #include <windows.h>
 #include <sddl.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <poll.h>
 #include <sys/socket.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

namespace
{
    constexpr int pollIntervalMs = 200;
    constexpr int handOverRetryMs = 100;
    constexpr size_t longestReply = 16;

    // The listener serves one sender at a time, each for at most messageTimeoutMs: a sender
    // waits for its answer long enough to see one stuck sender before it through.
    constexpr int senderWaitMs = 3 * InstanceChannel::messageTimeoutMs;
    const std::string acceptedReply = "ok";
}

#if JUCE_WINDOWS
//==============================================================================
// Windows: a named pipe, "\\.\pipe\" and the channel's name. That namespace is the whole
// machine's, and the name can be guessed, so another user could make a pipe under it first and
// read what a later start sends, or answer in the running instance's place. So the listener
// makes the pipe's first instance itself or does not listen at all, lets only its own user open
// the pipe (or make more instances of it), turns away clients from other machines, and both ends
// check that the process at the other end runs as the same user.
//
// A message is its length (4 bytes, little-endian) and then its bytes; the answer is written the
// same way, and the sender acknowledges it with one byte before the listener closes its end
// (closing a pipe discards what the other end has not read). Every operation on a pipe is
// overlapped and waited for until a deadline at most; one that is late is cancelled.
namespace
{
    constexpr size_t lengthBytes = 4;
    constexpr DWORD pipeBufferBytes = 4096;
    constexpr DWORD pipeInstances = 2;     // one waiting for the next sender, one serving a sender
    constexpr DWORD cancelWaitMs = 1000;   // for the system to end an operation it was told to cancel

    struct HandleCloser
    {
        void operator() (HANDLE handle) const noexcept    { ::CloseHandle (handle); }
    };

    using Handle = std::unique_ptr<void, HandleCloser>;

    /** Owns a handle a Win32 call returned; some return INVALID_HANDLE_VALUE on failure, others null. */
    Handle own (HANDLE handle)
    {
        return Handle (handle == INVALID_HANDLE_VALUE ? nullptr : handle);
    }

    struct LocalMemoryFreer
    {
        void operator() (void* memory) const noexcept    { ::LocalFree (memory); }
    };

    template <typename Type>
    using LocalMemory = std::unique_ptr<Type, LocalMemoryFreer>;

    juce::uint32 deadlineAfter (int milliseconds)
    {
        return juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    }

    DWORD remainingMs (juce::uint32 deadline)
    {
        const auto now = juce::Time::getMillisecondCounter();
        return now < deadline ? (DWORD) (deadline - now) : 0;
    }

    std::wstring pipePath (const juce::String& name)
    {
        return (juce::String ("\\\\.\\pipe\\") + name).toWideCharPointer();
    }

    /** A process's TOKEN_USER, which holds the SID of the user it runs as; empty when unknown. */
    std::vector<BYTE> tokenUserOf (HANDLE process)
    {
        HANDLE token = nullptr;

        if (! ::OpenProcessToken (process, TOKEN_QUERY, &token))
            return {};

        const Handle ownedToken (token);
        DWORD size = 0;
        ::GetTokenInformation (token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> user (size);

        if (size == 0 || ! ::GetTokenInformation (token, TokenUser, user.data(), size, &size))
            return {};

        return user;
    }

    PSID sidOf (const std::vector<BYTE>& tokenUser)
    {
        return reinterpret_cast<const TOKEN_USER*> (tokenUser.data())->User.Sid;
    }

    /** False also when the process's user cannot be found out. */
    bool runsAsThisUser (ULONG processId)
    {
        const auto ours = tokenUserOf (::GetCurrentProcess());
        const auto process = own (::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));

        if (ours.empty() || process == nullptr)
            return false;

        const auto theirs = tokenUserOf (process.get());
        return ! theirs.empty() && ::EqualSid (sidOf (ours), sidOf (theirs));
    }

    /** A security descriptor whose DACL lets this process's user, and nobody else, at an object;
        null when it cannot be made. */
    LocalMemory<void> onlyThisUserSecurity()
    {
        const auto user = tokenUserOf (::GetCurrentProcess());
        LPWSTR sidText = nullptr;

        if (user.empty() || ! ::ConvertSidToStringSidW (sidOf (user), &sidText))
            return nullptr;

        const LocalMemory<wchar_t> ownedSidText (sidText);
        const auto sddl = L"D:P(A;;GA;;;" + std::wstring (sidText) + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;

        if (! ::ConvertStringSecurityDescriptorToSecurityDescriptorW (sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            return nullptr;

        return LocalMemory<void> (descriptor);
    }

    /** An open pipe handle, with the event and OVERLAPPED of its operations (one at a time). */
    class OverlappedPipe
    {
    public:
        explicit OverlappedPipe (Handle openPipe)
            : event (own (::CreateEventW (nullptr, TRUE, FALSE, nullptr))), pipe (std::move (openPipe)) {}

        bool isOpen() const noexcept    { return pipe != nullptr && event != nullptr; }

        HANDLE get() const noexcept     { return pipe.get(); }

        /** Waits for a client to open this pipe instance. */
        bool connect (juce::uint32 deadline)
        {
            const auto started = ::ConnectNamedPipe (pipe.get(), prepare());
            const auto error = ::GetLastError();

            if (! started && error == ERROR_PIPE_CONNECTED)
                return true;

            // A client that came and left before it was waited for: the instance listens again.
            if (! started && error == ERROR_NO_DATA)
            {
                ::DisconnectNamedPipe (pipe.get());
                return false;
            }

            DWORD unused = 0;
            return finish (started, unused, deadline);
        }

        /** The number of bytes read, or 0 when reading failed or was late. */
        DWORD read (void* data, size_t size, juce::uint32 deadline)
        {
            DWORD done = 0;
            const auto started = ::ReadFile (pipe.get(), data, clamp (size), nullptr, prepare());
            return finish (started, done, deadline) ? done : 0;
        }

        /** The number of bytes written, or 0 when writing failed or was late. */
        DWORD write (const void* data, size_t size, juce::uint32 deadline)
        {
            DWORD done = 0;
            const auto started = ::WriteFile (pipe.get(), data, clamp (size), nullptr, prepare());
            return finish (started, done, deadline) ? done : 0;
        }

    private:
        static DWORD clamp (size_t size)    { return (DWORD) std::min (size, (size_t) pipeBufferBytes); }

        OVERLAPPED* prepare()
        {
            overlapped = {};
            overlapped.hEvent = event.get();
            ::ResetEvent (event.get());
            return &overlapped;
        }

        /** Waits for the operation just started to end, until the deadline; cancels it then. */
        bool finish (BOOL started, DWORD& done, juce::uint32 deadline)
        {
            if (stuck || (! started && ::GetLastError() != ERROR_IO_PENDING))
                return false;

            if (::WaitForSingleObject (event.get(), remainingMs (deadline)) != WAIT_OBJECT_0)
            {
                ::CancelIoEx (pipe.get(), &overlapped);

                // (Never seen: the operation may still use the OVERLAPPED, so none is started again.)
                if (::WaitForSingleObject (event.get(), cancelWaitMs) != WAIT_OBJECT_0)
                {
                    stuck = true;
                    return false;
                }
            }

            // An operation that ended just as it was cancelled still counts.
            return ::GetOverlappedResult (pipe.get(), &overlapped, &done, FALSE) != FALSE;
        }

        // Closed in the opposite order: the pipe first, which ends whatever still runs on it.
        OVERLAPPED overlapped {};
        const Handle event;
        const Handle pipe;
        bool stuck = false;

        JUCE_DECLARE_NON_COPYABLE (OverlappedPipe)
    };

    using PipePointer = std::unique_ptr<OverlappedPipe>;
}

/** One end of a connected pipe. */
class InstanceChannel::Connection
{
public:
    enum class End { listener, sender };

    Connection (PipePointer connected, End thisEnd) : pipe (std::move (connected)), end (thisEnd) {}

    /** The running instance's end, or nothing when nobody listens under the name. */
    static std::unique_ptr<Connection> connectTo (const juce::String& name)
    {
        const auto path = pipePath (name);
        auto handle = open (path);

        // Every instance is busy: the listener makes a new one as soon as it takes a sender.
        if (handle == nullptr && ::GetLastError() == ERROR_PIPE_BUSY
             && ::WaitNamedPipeW (path.c_str(), (DWORD) InstanceChannel::messageTimeoutMs))
            handle = open (path);

        auto connected = std::make_unique<OverlappedPipe> (std::move (handle));
        return connected->isOpen() ? std::make_unique<Connection> (std::move (connected), End::sender) : nullptr;
    }

    /** Whether the process at the other end runs as this process's user. */
    bool peerIsSameUser() const
    {
        ULONG peer = 0;
        const auto known = end == End::sender ? ::GetNamedPipeServerProcessId (pipe->get(), &peer)
                                              : ::GetNamedPipeClientProcessId (pipe->get(), &peer);
        return known && runsAsThisUser (peer);
    }

    bool sendMessage (const std::string& bytes)    { return sendFramed (bytes, senderWaitMs); }

    /** Sends the answer, then waits (at most messageTimeoutMs) until the sender has read it. */
    bool sendReply (const std::string& bytes)
    {
        const auto deadline = deadlineAfter (InstanceChannel::messageTimeoutMs);

        if (! sendFramed (bytes, InstanceChannel::messageTimeoutMs))
            return false;

        char acknowledgement = 0;
        readAll (&acknowledgement, 1, deadline);
        return true;
    }

    /** The answer to a message, acknowledged once read; nothing when it is over maxBytes,
        fails or is late. */
    std::optional<std::string> receiveReply (size_t maxBytes, int timeoutMs)
    {
        const auto reply = receiveMessage (maxBytes, timeoutMs);
        const char acknowledgement = 1;

        if (reply.has_value())
            writeAll (&acknowledgement, 1, deadlineAfter (timeoutMs));

        return reply;
    }

    /** The other end's message; nothing when it is over maxBytes, fails or is late. */
    std::optional<std::string> receiveMessage (size_t maxBytes, int timeoutMs)
    {
        const auto deadline = deadlineAfter (timeoutMs);
        unsigned char length[lengthBytes] {};

        if (! readAll (length, lengthBytes, deadline))
            return std::nullopt;

        const auto size = (size_t) length[0] | ((size_t) length[1] << 8) | ((size_t) length[2] << 16)
                          | ((size_t) length[3] << 24);

        if (size > maxBytes)
            return std::nullopt;

        std::string bytes (size, '\0');
        return readAll (bytes.data(), size, deadline) ? std::optional<std::string> (bytes) : std::nullopt;
    }

private:
    /** Opens the pipe for a sender: no other user's server may act as this user with what it is
        sent (SECURITY_IDENTIFICATION). */
    static Handle open (const std::wstring& path)
    {
        return own (::CreateFileW (path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    }

    bool sendFramed (const std::string& bytes, int timeoutMs)
    {
        const auto deadline = deadlineAfter (timeoutMs);
        const auto size = (juce::uint32) bytes.size();
        const char length[lengthBytes] = { (char) (size & 0xff), (char) ((size >> 8) & 0xff),
                                           (char) ((size >> 16) & 0xff), (char) (size >> 24) };
        return writeAll (length, lengthBytes, deadline) && writeAll (bytes.data(), bytes.size(), deadline);
    }

    bool writeAll (const void* data, size_t size, juce::uint32 deadline)
    {
        for (size_t done = 0; done < size;)
        {
            const auto n = pipe->write (static_cast<const char*> (data) + done, size - done, deadline);

            if (n == 0)
                return false;

            done += n;
        }

        return true;
    }

    bool readAll (void* data, size_t size, juce::uint32 deadline)
    {
        for (size_t done = 0; done < size;)
        {
            const auto n = pipe->read (static_cast<char*> (data) + done, size - done, deadline);

            if (n == 0)
                return false;

            done += n;
        }

        return true;
    }

    const PipePointer pipe;
    const End end;
};

/** A pipe instance waiting for the next sender; each sender gets an instance of its own. */
class InstanceChannel::ListeningEnd
{
public:
    explicit ListeningEnd (const juce::String& name)
        : path (pipePath (name)),
          security (onlyThisUserSecurity()),
          waiting (makeInstance (FILE_FLAG_FIRST_PIPE_INSTANCE))
    {
        // Wine makes the instance even when the pipe is there already: the count tells.
        if (waiting != nullptr && ! isTheOnlyInstance (*waiting))
            waiting.reset();
    }

    bool isOpen() const noexcept    { return waiting != nullptr; }

    /** The next sender's connection, or nothing when none came within waitMs. */
    std::unique_ptr<Connection> nextConnection (int waitMs)
    {
        if (waiting == nullptr || ! waiting->connect (deadlineAfter (waitMs)))
            return nullptr;

        // The next instance is made while this one still holds the name, so the name is never
        // free for somebody else's pipe while this end listens.
        auto connected = std::exchange (waiting, makeInstance (0));
        return std::make_unique<Connection> (std::move (connected), Connection::End::listener);
    }

private:
    /** A new instance of the pipe, only this user's; nothing when it cannot be made (the first
        one also when a pipe of that name is there already, whoever made it). */
    PipePointer makeInstance (DWORD firstInstanceFlag) const
    {
        if (security == nullptr)
            return nullptr;

        SECURITY_ATTRIBUTES attributes { sizeof (SECURITY_ATTRIBUTES), security.get(), FALSE };
        auto handle = own (::CreateNamedPipeW (path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | firstInstanceFlag,
                                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                               pipeInstances, pipeBufferBytes, pipeBufferBytes, 0, &attributes));
        auto pipe = std::make_unique<OverlappedPipe> (std::move (handle));
        return pipe->isOpen() ? std::move (pipe) : nullptr;
    }

    static bool isTheOnlyInstance (const OverlappedPipe& pipe)
    {
        DWORD instances = 0;
        return ::GetNamedPipeHandleStateW (pipe.get(), nullptr, &instances, nullptr, nullptr, nullptr, 0)
                && instances == 1;
    }

    const std::wstring path;
    const LocalMemory<void> security;
    PipePointer waiting;
};

namespace
{
    juce::String userName()
    {
        return juce::SystemStats::getLogonName();
    }

    /** True while a process holds the mutex that JUCE keeps one instance of the program with. */
    bool anotherInstanceRuns()
    {
        for (const auto* space : { L"Global\\", L"Local\\" })
        {
            const auto name = juce::String (space) + "juceAppLock_" JUCE_APPLICATION_NAME_STRING;

            if (auto* mutex = ::OpenMutexW (SYNCHRONIZE, FALSE, name.toWideCharPointer()))
            {
                ::CloseHandle (mutex);
                return true;
            }
        }

        return false;
    }
}

#else
//==============================================================================
// Linux: a Unix stream socket in the abstract namespace; the peer's user comes from
// SO_PEERCRED. A message ends where its sender stops sending.
namespace
{
    constexpr int pendingConnections = 4;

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

    /** Every blocking call on the socket (connect, send, recv) gives up after this long. */
    void limitWaits (int fd, int milliseconds)
    {
        const timeval limit { milliseconds / 1000, (milliseconds % 1000) * 1000 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
        ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
    }
}

/** One end of a connected socket. */
class InstanceChannel::Connection
{
public:
    explicit Connection (int connected) : socket (connected) {}

    /** The running instance's end, or nothing when nobody listens under the name. */
    static std::unique_ptr<Connection> connectTo (const juce::String& name)
    {
        auto connection = std::make_unique<Connection> (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const AbstractAddress address (name);

        if (connection->socket.fd < 0)
            return nullptr;

        limitWaits (connection->socket.fd, senderWaitMs);

        if (::connect (connection->socket.fd, address.get(), address.size) != 0)
            return nullptr;

        return connection;
    }

    bool peerIsSameUser() const
    {
        ucred credentials {};
        socklen_t length = sizeof (credentials);
        return ::getsockopt (socket.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
                && credentials.uid == ::geteuid();
    }

    /** Sends the bytes and ends this end's sending (within the limit of connectTo). */
    bool sendMessage (const std::string& bytes)
    {
        if (! sendReply (bytes))
            return false;

        ::shutdown (socket.fd, SHUT_WR);
        return true;
    }

    /** Sends the bytes (within the limit of receiveMessage); the connection's end ends the reply. */
    bool sendReply (const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();)
        {
            const auto n = ::send (socket.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return false;

            sent += (size_t) n;
        }

        return true;
    }

    /** The answer to a message: all the listener sends before it closes its end. */
    std::optional<std::string> receiveReply (size_t maxBytes, int timeoutMs)
    {
        return receiveMessage (maxBytes, timeoutMs);
    }

    /** What the other end sends until it stops sending; nothing when that is more than
        maxBytes, fails, or is not over in time. Every later blocking call on the connection
        also gives up after timeoutMs. */
    std::optional<std::string> receiveMessage (size_t maxBytes, int timeoutMs)
    {
        limitWaits (socket.fd, timeoutMs);
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        std::string bytes;
        char buffer[4096];

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            const auto n = ::recv (socket.fd, buffer, sizeof (buffer), 0);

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

private:
    const Descriptor socket;
};

/** The bound, listening socket. */
class InstanceChannel::ListeningEnd
{
public:
    explicit ListeningEnd (const juce::String& name)
        : socket (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const AbstractAddress address (name);
        open = socket.fd >= 0 && ::bind (socket.fd, address.get(), address.size) == 0
                && ::listen (socket.fd, pendingConnections) == 0;
    }

    bool isOpen() const noexcept    { return open; }

    /** The next sender's connection, or nothing when none came within waitMs. */
    std::unique_ptr<Connection> nextConnection (int waitMs)
    {
        pollfd waiting { socket.fd, POLLIN, 0 };

        if (! open || ::poll (&waiting, 1, waitMs) <= 0)
            return nullptr;

        const auto connected = ::accept4 (socket.fd, nullptr, nullptr, SOCK_CLOEXEC);
        return connected >= 0 ? std::make_unique<Connection> (connected) : nullptr;
    }

private:
    const Descriptor socket;
    bool open = false;
};

namespace
{
    juce::String userName()
    {
        return juce::String ((int) ::geteuid());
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
#endif

//==============================================================================
namespace
{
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
}

//==============================================================================
InstanceChannel::InstanceChannel (const juce::String& name, SourcesReceiver onSources)
    : juce::Thread ("InstanceChannel"),
      receiver (std::move (onSources))
{
    if (auto end = std::make_unique<ListeningEnd> (name); end->isOpen())
    {
        listener = std::move (end);
        startThread (juce::Thread::Priority::low);
    }
}

InstanceChannel::~InstanceChannel()
{
    *alive = false;
    stopThread (pollIntervalMs + 2 * messageTimeoutMs);
    listener.reset();
}

void InstanceChannel::run()
{
    while (! threadShouldExit())
        if (auto connection = listener->nextConnection (pollIntervalMs))
            serve (*connection);
}

void InstanceChannel::serve (Connection& connection)
{
    if (! connection.peerIsSameUser())
        return;

    const auto bytes = connection.receiveMessage (maxMessageBytes, messageTimeoutMs);
    const auto arguments = bytes.has_value() ? decode (*bytes) : std::nullopt;

    if (! arguments.has_value())
        return;

    const auto line = CommandLine::parse (*arguments);

    // Closing without the answer is how a message is refused.
    if (line.action == CommandLine::Action::run && connection.sendReply (acceptedReply))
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
    const auto connection = Connection::connectTo (name);

    if (connection == nullptr)
        return Delivery::nobodyListens;

    const auto message = encode (arguments);

    if (! connection->peerIsSameUser() || message.size() > maxMessageBytes || ! connection->sendMessage (message))
        return Delivery::refused;

    const auto reply = connection->receiveReply (longestReply, senderWaitMs);
    return reply == acceptedReply ? Delivery::delivered : Delivery::refused;
}

juce::String InstanceChannel::nameFor (const juce::File& sessionFile)
{
    return "Tarnowell/" + userName() + "/" + juce::String::toHexString (sessionFile.getFullPathName().hashCode64());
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
