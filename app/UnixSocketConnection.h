#pragma once

#include "app/ChannelConnection.h"

#include <optional>

#include <sys/un.h>

/** Linux: one end of a connected Unix stream socket of an InstanceChannel, bound to a path in
    the user's private folder. The peer's user comes from SO_PEERCRED. A message ends where its
    sender stops sending; the answer ends where the listener closes its end.
*/
class UnixSocketConnection : public ChannelConnection
{
public:
    /** Owns the connected socket. */
    explicit UnixSocketConnection (int connectedSocket);
    ~UnixSocketConnection() override;

    /** The socket address of a path; nothing when the path is too long for one. */
    static std::optional<sockaddr_un> addressOf (const juce::String& path);

    /** Every blocking call on the socket (connect, send, recv) gives up after this long. */
    static void limitWaits (int socket, int milliseconds);

    bool peerIsSameUser() const override;

    /** Sends the bytes and ends this end's sending (within the limit of connectTo). */
    bool sendMessage (const std::string& bytes) override;

    /** Sends the bytes (within the limit of receiveMessage); the connection's end ends the reply. */
    bool sendReply (const std::string& bytes) override;

    std::optional<std::string> receiveReply (size_t maxBytes, int timeoutMs) override;

    /** What the other end sends until it stops sending. Every later blocking call on the
        connection also gives up after timeoutMs. */
    std::optional<std::string> receiveMessage (size_t maxBytes, int timeoutMs) override;

private:
    const int fd;

    JUCE_DECLARE_NON_COPYABLE (UnixSocketConnection)
};
