// The hand-over from a later start to the running instance: what is taken, what is refused,
// and that a misbehaving sender cannot hold the channel.
#include "app/InstanceChannel.h"
#include "support/FakeYtDlp.h"
#include "support/SourceDescriptionPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    using Delivery = InstanceChannel::Delivery;
    using Sources = std::vector<SourceDescription>;

    juce::String uniqueName()
    {
        return "TarnowellTest/" + juce::String::toHexString (juce::Random().nextInt64());
    }

    /** A raw connection to a channel, to send what the program itself never would. */
    struct RawSender
    {
        explicit RawSender (const juce::String& name)
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const auto bytes = name.toStdString();
            std::memcpy (address.sun_path + 1, bytes.data(), bytes.size());
            const auto size = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + bytes.size());
            connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), size) == 0;
        }

        ~RawSender()    { ::close (fd); }

        void send (const std::string& bytes) const
        {
            for (size_t sent = 0; sent < bytes.size();)
            {
                const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return;   // the listener has stopped reading
                sent += (size_t) n;
            }
        }

        /** Ends the message and reads the answer ("" when the listener closed without one). */
        std::string finish() const
        {
            ::shutdown (fd, SHUT_WR);
            std::string reply;
            char buffer[64];
            for (ssize_t n; (n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
                reply.append (buffer, (size_t) n);
            return reply;
        }

        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        bool connected = false;
    };

    /** A listening channel that collects what it receives. */
    struct Listener
    {
        const juce::String name = uniqueName();
        std::vector<Sources> received;
        InstanceChannel channel { name, [this] (const Sources& sources) { received.push_back (sources); } };

        /** What arrived once the message loop has run. */
        std::vector<Sources> receivedSoon (int expectedCount)
        {
            testsupport::pumpMessagesUntil ([&] { return (int) received.size() >= expectedCount; }, 3000);
            testsupport::pumpMessagesFor (50);
            return received;
        }
    };

    juce::StringArray manyUrls (int count)
    {
        juce::StringArray urls;
        for (int i = 0; i < count; ++i)
            urls.add ("http://h/" + juce::String (i));
        return urls;
    }
}

TEST (InstanceChannel, TakesTheSourcesOfALineTheCommandLineWouldTake)
{
    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        Delivery delivery;
        std::optional<Sources> received;
    };

    const Case cases[] = {
        { "sources, in order", { "http://127.0.0.1:8000/a.m3u8", "device:USB Audio CODEC" }, Delivery::delivered,
          Sources { SourceDescription::stream ("http://127.0.0.1:8000/a.m3u8"), SourceDescription::device ("USB Audio CODEC") } },
        { "no arguments", {}, Delivery::delivered, Sources {} },
        { "--fresh and a source", { "--fresh", "youtu.be/abc" }, Delivery::delivered,
          Sources { SourceDescription::stream ("youtu.be/abc") } },
        { "--help", { "--help" }, Delivery::refused, std::nullopt },
        { "--version", { "--version" }, Delivery::refused, std::nullopt },
        { "an unknown option", { "http://h/a", "--bogus" }, Delivery::refused, std::nullopt },
        { "no source", { "/etc/passwd" }, Delivery::refused, std::nullopt },
        { "too many sources", manyUrls (SourceDescription::maxCount + 1), Delivery::refused, std::nullopt },
    };

    for (const auto& c : cases)
    {
        Listener listener;
        ASSERT_TRUE (listener.channel.isListening()) << c.what;

        EXPECT_EQ (InstanceChannel::send (listener.name, c.arguments), c.delivery) << c.what;

        const auto received = listener.receivedSoon (c.received.has_value() ? 1 : 0);
        EXPECT_EQ (received.size(), c.received.has_value() ? 1u : 0u) << c.what;
        if (c.received.has_value() && received.size() == 1)
        {
            EXPECT_EQ (received.front(), *c.received) << c.what;
        }
    }
}

TEST (InstanceChannel, RefusesMessagesTheProgramNeverSends)
{
    const std::string valid ("http://h/a\0", 11);

    struct Case { const char* what; std::string message; std::string reply; };
    const Case cases[] = {
        { "a whole message", valid, "ok" },
        { "no NUL after the last argument", "http://h/a", "" },
        { "bytes that are not UTF-8", std::string ("http://h/\xff\xfe\0", 12), "" },
        { "a message over the size limit", std::string (InstanceChannel::maxMessageBytes + 1, 'a'), "" },
        { "an empty argument", std::string ("\0", 1), "" },
    };

    for (const auto& c : cases)
    {
        Listener listener;
        const RawSender sender (listener.name);
        ASSERT_TRUE (sender.connected) << c.what;

        sender.send (c.message);
        EXPECT_EQ (sender.finish(), c.reply) << c.what;
        EXPECT_EQ (listener.receivedSoon (c.reply.empty() ? 0 : 1).size(), c.reply.empty() ? 0u : 1u) << c.what;
    }
}

TEST (InstanceChannel, ASenderThatNeverFinishesIsDroppedAndTheNextOneIsServed)
{
    Listener listener;
    const RawSender stuck (listener.name);
    ASSERT_TRUE (stuck.connected);
    stuck.send ("http://h/a");   // and never more, and never ends

    EXPECT_EQ (InstanceChannel::send (listener.name, { "http://h/b" }), Delivery::delivered);
    EXPECT_EQ (listener.receivedSoon (1), std::vector<Sources> { { SourceDescription::stream ("http://h/b") } });
}

TEST (InstanceChannel, NamesAndListeners)
{
    Listener listener;

    // One listener per name: a second one does not listen, and the first still does.
    std::vector<Sources> secondReceived;
    const InstanceChannel second (listener.name, [&] (const Sources& s) { secondReceived.push_back (s); });
    EXPECT_FALSE (second.isListening());
    EXPECT_EQ (InstanceChannel::send (listener.name, {}), Delivery::delivered);

    EXPECT_EQ (InstanceChannel::send (uniqueName(), { "http://h/a" }), Delivery::nobodyListens);

    // Names differ by session file and are the same for the same one.
    const juce::File a ("/home/a/.config/Tarnowell/session.xml"), b ("/home/b/.config/Tarnowell/session.xml");
    EXPECT_EQ (InstanceChannel::nameFor (a), InstanceChannel::nameFor (a));
    EXPECT_NE (InstanceChannel::nameFor (a), InstanceChannel::nameFor (b));

    testsupport::pumpMessagesFor (50);
    EXPECT_TRUE (secondReceived.empty());
}

TEST (InstanceChannel, NothingArrivesOnceTheChannelIsGone)
{
    const auto name = uniqueName();
    int calls = 0;

    {
        const InstanceChannel channel (name, [&calls] (const Sources&) { ++calls; });
        ASSERT_EQ (InstanceChannel::send (name, { "http://h/a" }), Delivery::delivered);
    }   // gone before the message loop ran

    testsupport::pumpMessagesFor (200);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (InstanceChannel::send (name, { "http://h/a" }), Delivery::nobodyListens);
}

TEST (InstanceChannel, HandOverOfALaterStart)
{
    Listener listener;

    struct Case { const char* what; juce::StringArray arguments; int status; bool errorLine; };
    const Case cases[] = {
        { "taken", { "device:Line In" }, 0, false },
        { "refused", { "--help" }, 1, true },
    };

    for (const auto& c : cases)
    {
        std::ostringstream err;
        EXPECT_EQ (InstanceChannel::handOver (listener.name, c.arguments, err), std::optional<int> (c.status)) << c.what;
        const auto printed = err.str();
        EXPECT_EQ (std::count (printed.begin(), printed.end(), '\n'), c.errorLine ? 1 : 0) << c.what << ": " << printed;
    }

    EXPECT_EQ (listener.receivedSoon (1), std::vector<Sources> { { SourceDescription::device ("Line In") } });
}
