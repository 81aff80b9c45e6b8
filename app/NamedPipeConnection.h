#pragma once

#include "app/ChannelConnection.h"
#include "app/OverlappedPipe.h"

#include <memory>

/** Windows: one end of a connected named pipe of an InstanceChannel, "\\.\pipe\" and a name
    holding the user's SID. That namespace is the whole machine's, so both ends check that the
    process at the other end runs as the same user, and a sender opens the pipe so that no other
    user's server may act as this user with what it is sent.

    A message is its length (4 bytes, little-endian) and then its bytes; the answer is written
    the same way, and the sender acknowledges it with one byte before the listener closes its
    end (closing a pipe discards what the other end has not read).
*/
class NamedPipeConnection : public ChannelConnection
{
public:
    enum class End { listener, sender };

    NamedPipeConnection (std::unique_ptr<OverlappedPipe> connected, End thisEnd);

    bool peerIsSameUser() const override;

    bool sendMessage (const std::string& bytes) override;

    /** Sends the answer, then waits (at most the channel's messageTimeoutMs) until the sender
        has read it. */
    bool sendReply (const std::string& bytes) override;

    /** The answer to a message, acknowledged once read. */
    std::optional<std::string> receiveReply (size_t maxBytes, int timeoutMs) override;

    std::optional<std::string> receiveMessage (size_t maxBytes, int timeoutMs) override;

private:
    bool sendFramed (const std::string& bytes, int timeoutMs);
    bool writeAll (const void* data, size_t size, juce::uint32 deadline);
    bool readAll (void* data, size_t size, juce::uint32 deadline);

    const std::unique_ptr<OverlappedPipe> pipe;
    const End end;

    JUCE_DECLARE_NON_COPYABLE (NamedPipeConnection)
};
