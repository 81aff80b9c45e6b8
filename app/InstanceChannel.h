#pragma once

#include "sources/SourceDescription.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

/** Lets a later start of the program hand its sources to the instance that already runs.

    (JUCE's own hand-over, JUCEApplication::anotherInstanceStarted, never fires on Linux: its
    MessageManager::broadcastMessage does nothing there.)

    The running instance listens under a name made from the user and the session file, so that
    only a start with the same session finds it: on Linux a Unix stream socket in the abstract
    namespace, on Windows a named pipe (InstanceChannel.cpp holds both). A message is the later start's arguments, each followed by a NUL byte, and is
    parsed like a command line: only its sources are taken, and a message that the command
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

    /** The name for a session file: one per user and session file. */
    static juce::String nameFor (const juce::File& sessionFile);

    /** For a start of the program that may find another instance running: hands the arguments
        over, waiting up to handOverWaitMs for an instance that is still starting. The exit
        status for this start, or nothing when no instance runs and this one should open its
        window. [any thread; waits] */
    static std::optional<int> handOver (const juce::String& name, const juce::StringArray& arguments,
                                        std::ostream& err);

private:
    class ListeningEnd;   // the platform's listening end (see InstanceChannel.cpp)
    class Connection;     // the platform's connected end

    void run() override;                    // [listener thread]
    void serve (Connection& connection);    // [listener thread]
    void deliver (const std::vector<SourceDescription>& sources);   // [listener thread]

    std::unique_ptr<ListeningEnd> listener;
    const SourcesReceiver receiver;

    // Read and written on the message thread only; shared with deliveries still in the queue.
    const std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (InstanceChannel)
    JUCE_DECLARE_NON_MOVEABLE (InstanceChannel)
};
