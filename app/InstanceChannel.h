#pragma once

#include "sources/SourceDescription.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

class ChannelConnection;
class ChannelListener;
class InstanceLock;
class InstanceNames;

/** Lets a later start of the program hand its sources to the instance that already runs.

    (JUCE's own hand-over, JUCEApplication::anotherInstanceStarted, never fires on Linux: its
    MessageManager::broadcastMessage does nothing there.)

    The running instance holds the InstanceLock and listens under the channel name of
    InstanceNames, both this user's and the session file's alone: on Linux a Unix stream socket
    in the user's private folder (UnixSocketConnection), on Windows a named pipe
    (NamedPipeConnection). A message is the later start's arguments, each followed by a NUL byte,
    and is parsed like a command line: only its sources are taken, and a message that the command
    line would refuse is refused whole. Messages are untrusted: both ends check that the other
    runs as the same user, a message may hold at most maxMessageBytes and must arrive within
    messageTimeoutMs. The listener answers "ok" once it has taken a message.
*/
class InstanceChannel : private juce::Thread
{
public:
    static constexpr size_t maxMessageBytes = 1024 * 1024;
    static constexpr int messageTimeoutMs = 3000;
    static constexpr int handOverWaitMs = 3000;

    // The listener serves one sender at a time, each for at most messageTimeoutMs: a sender
    // waits for its answer long enough to see one stuck sender before it through.
    static constexpr int senderWaitMs = 3 * messageTimeoutMs;

    using SourcesReceiver = std::function<void (const std::vector<SourceDescription>&)>;

    /** Listens under this name; the sources of each message taken reach onSources on the
        message thread, unless this channel is gone by then. */
    InstanceChannel (const juce::String& name, SourcesReceiver onSources);
    ~InstanceChannel() override;

    bool isListening() const noexcept   { return listener != nullptr; }

    enum class Delivery
    {
        delivered,     // the listener took the message
        nobodyListens, // no listener under that name
        refused        // a listener is there but did not take the message
    };

    /** Sends the arguments to the instance listening under this name. [any thread] */
    static Delivery send (const juce::String& name, const juce::StringArray& arguments);

    /** For a start of the program that may find another instance running: takes the lock, or
        else hands the arguments over to the instance that holds it, waiting up to
        handOverWaitMs for one that is still starting. The exit status for this start, or nothing
        when this one should open its window: it holds the lock then, or it runs on its own
        because there are no names or no lock only this user can use (said once on err).
        [any thread; waits] */
    static std::optional<int> handOver (const InstanceNames& names, InstanceLock& lock,
                                        const juce::StringArray& arguments, std::ostream& err);

private:
    void run() override;                           // [listener thread]
    void serve (ChannelConnection& connection);    // [listener thread]
    void deliver (const std::vector<SourceDescription>& sources);   // [listener thread]

    std::unique_ptr<ChannelListener> listener;
    const SourcesReceiver receiver;

    // Read and written on the message thread only; shared with deliveries still in the queue.
    const std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (InstanceChannel)
    JUCE_DECLARE_NON_MOVEABLE (InstanceChannel)
};
