/*
 * Lets a running instance take sources from later starts of the program, and lets a later start
 * hand its arguments over. A listener thread waits for connections in rounds of pollIntervalMs and
 * serves them one at a time: it checks that the peer runs as the same user and reads one size- and
 * time-limited message. The message is decoded as NUL-terminated UTF-8 arguments and parsed as a
 * command line; only a run action is answered "ok", and its sources are then posted to the message
 * thread. The shared alive flag lets queued deliveries drop once the channel is destroyed. The
 * static send and handOver run in the later start, retrying the lock and the send until a
 * deadline.
 */
#include "app/InstanceChannel.h"

#include "app/ChannelListener.h"
#include "app/CommandLine.h"
#include "app/InstanceLock.h"
#include "app/InstanceNames.h"

#include <juce_events/juce_events.h>

#include <string>

namespace
{
    // Bounds how long run() blocks in nextConnection, so a stop request is noticed within about
    // 200 ms.
    constexpr int pollIntervalMs = 200;
    constexpr int handOverRetryMs = 100;
    // Caps what send reads back; only a reply equal to acceptedReply counts as delivered.
    constexpr size_t longestReply = 16;
    const std::string acceptedReply = "ok";

    // Each argument's UTF-8 bytes plus a NUL, e.g. {"a", "bc"} gives "a\0bc\0", five bytes; no
    // arguments give an empty string, which decode reads back as no arguments.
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
            // A last piece without its NUL, as in "a\0b", makes the whole message invalid rather
            // than dropping that piece.
            const auto end = bytes.find ('\0', start);

            if (end == std::string::npos
                 || ! juce::CharPointer_UTF8::isValidString (bytes.data() + start, (int) (end - start)))
                return std::nullopt;

            arguments.add (juce::String::fromUTF8 (bytes.data() + start, (int) (end - start)));
            // Two NULs in a row yield an empty argument.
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
    // When opening fails, no thread starts and isListening() is false, so run() never uses a null
    // listener.
    listener = ChannelListener::open (name);

    if (listener != nullptr)
        startThread (juce::Thread::Priority::low);
}

InstanceChannel::~InstanceChannel()
{
    *alive = false;
    // alive is cleared first so queued deliveries are dropped; the timeout leaves room for one
    // poll plus a connection being served.
    stopThread (pollIntervalMs + 2 * messageTimeoutMs);
    // Reset only after the thread has stopped, so run() never touches a destroyed listener.
    listener.reset();
}

void InstanceChannel::run()
{
    while (! threadShouldExit())
        if (auto connection = listener->nextConnection (pollIntervalMs))
            serve (*connection);
}

void InstanceChannel::serve (ChannelConnection& connection)
{
    // A peer of another user is closed unread and gets no reply, which its sender treats as
    // refused.
    if (! connection.peerIsSameUser())
        return;

    const auto bytes = connection.receiveMessage (maxMessageBytes, messageTimeoutMs);
    // No bytes, or bytes that do not decode, both end here without a reply.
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
    // The lambda copies the alive pointer, the receiver and the sources, and never touches this,
    // since it may run after the channel is gone.
    juce::MessageManager::callAsync ([isAlive = alive, onSources = receiver, sources]
                                     {
                                         if (*isAlive)
                                             onSources (sources);
                                     });
}

//==============================================================================
InstanceChannel::Delivery InstanceChannel::send (const juce::String& name, const juce::StringArray& arguments)
{
    const auto connection = ChannelConnection::connectTo (name);

    if (connection == nullptr)
        return Delivery::nobodyListens;

    const auto message = encode (arguments);

    // Peer and size are checked before sending; maxMessageBytes is also the limit the listener
    // reads.
    if (! connection->peerIsSameUser() || message.size() > maxMessageBytes || ! connection->sendMessage (message))
        return Delivery::refused;

    // Waits up to senderWaitMs, long enough to wait out one stuck sender ahead in the listener's
    // queue.
    const auto reply = connection->receiveReply (longestReply, senderWaitMs);
    return reply == acceptedReply ? Delivery::delivered : Delivery::refused;
}

std::optional<int> InstanceChannel::handOver (const InstanceNames& names, InstanceLock& lock,
                                              const juce::StringArray& arguments, std::ostream& err)
{
    // Reports why once and returns nothing, so the caller opens its own window without a lock.
    const auto runsOnItsOwn = [&err] (const juce::String& why)
    {
        err << "Tarnowell: " << why << ": this start runs on its own, without handing sources over"
               " or taking them from later starts" << std::endl;
        return std::nullopt;
    };

    if (names.outcome != InstanceNames::Outcome::usable)
        return runsOnItsOwn (names.detail);

    // The deadline is fixed once, so the rounds stop about handOverWaitMs after the first try,
    // plus the last send's wait.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) handOverWaitMs;

    for (;;)
    {
        // The lock is tried again each round: if its holder ended in the meantime, this start
        // takes it.
        const auto attempt = lock.take();

        switch (attempt.outcome)
        {
            case InstanceLock::Outcome::taken:
                return std::nullopt;

            case InstanceLock::Outcome::unavailable:
                return runsOnItsOwn (attempt.detail);

            case InstanceLock::Outcome::heldByAnother:
                break;
        }

        switch (send (names.channel, arguments))
        {
            case Delivery::delivered:
                return 0;

            case Delivery::refused:
                err << "Tarnowell: the running Tarnowell did not take these sources" << std::endl;
                return 1;

            case Delivery::nobodyListens:
                break;
        }

        // The lock's holder does not listen (yet): an instance that is still starting, or one
        // that could not open its channel.
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            err << "Tarnowell already runs with this session but does not answer: this start ends" << std::endl;
            return 1;
        }

        // With 3000 ms and 100 ms pauses, at most about 30 rounds.
        juce::Thread::sleep (handOverRetryMs);
    }
}
