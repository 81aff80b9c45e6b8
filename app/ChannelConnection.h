#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

/** One end of a connection of an InstanceChannel: the sender's (a later start) or the
    listener's (the running instance). On Linux a UnixSocketConnection, on Windows a
    NamedPipeConnection. Every call gives up after its time limit.
*/
class ChannelConnection
{
public:
    virtual ~ChannelConnection() = default;

    /** The end that listens under this name, or nothing when nobody listens there. */
    static std::unique_ptr<ChannelConnection> connectTo (const juce::String& name);

    /** Whether the process at the other end runs as this process's user. */
    virtual bool peerIsSameUser() const = 0;

    /** Sends a whole message (the sender's end). */
    virtual bool sendMessage (const std::string& bytes) = 0;

    /** Sends the answer to the message (the listener's end). */
    virtual bool sendReply (const std::string& bytes) = 0;

    /** The answer to the message sent; nothing when it is over maxBytes, fails or is late. */
    virtual std::optional<std::string> receiveReply (size_t maxBytes, int timeoutMs) = 0;

    /** The sender's whole message; nothing when it is over maxBytes, fails or is late. */
    virtual std::optional<std::string> receiveMessage (size_t maxBytes, int timeoutMs) = 0;
};
