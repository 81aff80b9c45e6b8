/*
 * Connects the two ends of an InstanceChannel on Windows: a sender opens the pipe by name,
 * retrying once after a wait when every instance is busy, and both ends then exchange
 * length-prefixed messages over an OverlappedPipe. sendFramed writes a 4-byte little-endian length
 * and then the bytes, and receiveMessage reads both under one deadline. A reply adds a handshake:
 * the listener's sendReply waits for the one byte that the sender's receiveReply writes after
 * reading, so the listener does not close before the answer is read.
 */
#include "app/NamedPipeConnection.h"

#include "app/InstanceChannel.h"
#include "app/WindowsUser.h"

#include <string>

namespace
{
    constexpr size_t lengthBytes = 4;
    constexpr int bitsPerByte = 8;
    constexpr unsigned int byteMask = 0xff;

    /** Opens the pipe for a sender: no other user's server may act as this user with what it is
        sent (SECURITY_IDENTIFICATION). */
    WindowsHandle openForSending (const std::wstring& path)
    {
        return ownHandle (::CreateFileW (path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    }
}

std::unique_ptr<ChannelConnection> ChannelConnection::connectTo (const juce::String& name)
{
    const std::wstring path (name.toWideCharPointer());
    auto handle = openForSending (path);

    // Every instance is busy: the listener makes a new one as soon as it takes a sender.
    if (handle == nullptr && ::GetLastError() == ERROR_PIPE_BUSY
         && ::WaitNamedPipeW (path.c_str(), (DWORD) InstanceChannel::messageTimeoutMs))
        handle = openForSending (path);

    auto connected = std::make_unique<OverlappedPipe> (std::move (handle));

    // A failed open, or an event that could not be made, gives no connection.
    if (! connected->isOpen())
        return nullptr;

    return std::make_unique<NamedPipeConnection> (std::move (connected), NamedPipeConnection::End::sender);
}

NamedPipeConnection::NamedPipeConnection (std::unique_ptr<OverlappedPipe> connected, End thisEnd)
    : pipe (std::move (connected)), end (thisEnd)
{
}

bool NamedPipeConnection::peerIsSameUser() const
{
    ULONG peer = 0;
    // The sender asks for the server's process, the listener for the client's; a process that
    // cannot be found counts as another user.
    const auto known = end == End::sender ? ::GetNamedPipeServerProcessId (pipe->get(), &peer)
                                          : ::GetNamedPipeClientProcessId (pipe->get(), &peer);
    return known && WindowsUser::runsProcess (peer);
}

bool NamedPipeConnection::sendMessage (const std::string& bytes)
{
    return sendFramed (bytes, InstanceChannel::senderWaitMs);
}

bool NamedPipeConnection::sendReply (const std::string& bytes)
{
    const auto deadline = OverlappedPipe::deadlineAfter (InstanceChannel::messageTimeoutMs);

    if (! sendFramed (bytes, InstanceChannel::messageTimeoutMs))
        return false;

    char acknowledgement = 0;
    // The deadline was taken before the framed write, so writing the answer and waiting for the
    // acknowledgement share one messageTimeoutMs; a missing acknowledgement still returns true.
    readAll (&acknowledgement, 1, deadline);
    return true;
}

std::optional<std::string> NamedPipeConnection::receiveReply (size_t maxBytes, int timeoutMs)
{
    const auto reply = receiveMessage (maxBytes, timeoutMs);
    const char acknowledgement = 1;

    if (reply.has_value())
        writeAll (&acknowledgement, 1, OverlappedPipe::deadlineAfter (timeoutMs));

    return reply;
}

std::optional<std::string> NamedPipeConnection::receiveMessage (size_t maxBytes, int timeoutMs)
{
    const auto deadline = OverlappedPipe::deadlineAfter (timeoutMs);
    unsigned char length[lengthBytes] {};

    if (! readAll (length, lengthBytes, deadline))
        return std::nullopt;

    size_t size = 0;

    // Byte i carries bits 8i and up: bytes {0x10, 0x02, 0, 0} give 0x0210, that is 528.
    for (size_t i = 0; i < lengthBytes; ++i)
        size |= (size_t) length[i] << (bitsPerByte * i);

    // A length above maxBytes is refused before any buffer is allocated, and the body is left
    // unread.
    if (size > maxBytes)
        return std::nullopt;

    std::string bytes (size, '\0');
    return readAll (bytes.data(), size, deadline) ? std::optional<std::string> (bytes) : std::nullopt;
}

bool NamedPipeConnection::sendFramed (const std::string& bytes, int timeoutMs)
{
    const auto deadline = OverlappedPipe::deadlineAfter (timeoutMs);
    // Sizes travel as 32 bits, so 528 is sent as 0x10, 0x02, 0x00, 0x00.
    const auto size = (juce::uint32) bytes.size();
    char length[lengthBytes] {};

    for (size_t i = 0; i < lengthBytes; ++i)
        length[i] = (char) ((size >> (bitsPerByte * i)) & byteMask);

    return writeAll (length, lengthBytes, deadline) && writeAll (bytes.data(), bytes.size(), deadline);
}

bool NamedPipeConnection::writeAll (const void* data, size_t size, juce::uint32 deadline)
{
    // OverlappedPipe moves at most bufferBytes per call, so larger blocks take several passes; a
    // return of 0 means a failure or a missed deadline and ends the loop.
    for (size_t done = 0; done < size;)
    {
        const auto n = pipe->write (static_cast<const char*> (data) + done, size - done, deadline);

        if (n == 0)
            return false;

        done += n;
    }

    return true;
}

bool NamedPipeConnection::readAll (void* data, size_t size, juce::uint32 deadline)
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
