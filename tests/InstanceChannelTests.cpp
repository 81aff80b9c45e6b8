// The hand-over from a later start to the running instance: what is taken, what is refused,
// and that a misbehaving sender cannot hold the channel.
#include "app/InstanceChannel.h"
#include "app/InstanceLock.h"
#include "app/InstanceNames.h"
#include "support/FakeYtDlp.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SourceDescriptionPrinter.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    using Delivery = InstanceChannel::Delivery;
    using Sources = std::vector<SourceDescription>;

    /** The folder the tests' channels and locks are made in. */
    const juce::File& scratchFolder()
    {
        static const testsupport::TemporaryFolder folder;
        return folder.getFile();
    }

    juce::String uniqueName (const char* suffix = ".socket")
    {
        return scratchFolder().getChildFile (juce::String::toHexString (juce::Random().nextInt64()) + suffix).getFullPathName();
    }

    /** A raw connection to a channel, to send what the program itself never would. */
    struct RawSender
    {
        explicit RawSender (const juce::String& name)
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const auto bytes = name.toStdString();
            std::memcpy (address.sun_path, bytes.data(), bytes.size());
            connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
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
        Listener() : Listener (uniqueName()) {}
        explicit Listener (const juce::String& channelName) : name (channelName) {}

        const juce::String name;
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

TEST (InstanceChannel, TheSocketGoesWithItsListenerAndOneLeftBehindIsReplaced)
{
    const auto name = uniqueName();
    const auto path = name.toStdString();
    struct stat info {};

    {
        const InstanceChannel channel (name, [] (const Sources&) {});
        ASSERT_TRUE (channel.isListening());
        EXPECT_EQ (::lstat (path.c_str(), &info), 0);
        EXPECT_TRUE (S_ISSOCK (info.st_mode));
    }

    EXPECT_NE (::lstat (path.c_str(), &info), 0);

    // A socket nobody listens at any more, as an instance that was killed leaves it.
    {
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy (address.sun_path, path.data(), path.size());
        ASSERT_EQ (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        ::close (fd);
    }

    Listener listener (name);
    EXPECT_TRUE (listener.channel.isListening());
    EXPECT_EQ (InstanceChannel::send (name, { "http://h/a" }), Delivery::delivered);
    EXPECT_EQ (listener.receivedSoon (1).size(), 1u);
}

TEST (InstanceChannel, NamesAreThisUsersAndTheSessionsOwn)
{
    const testsupport::TemporaryFolder runtime, temporary;
    ::chmod (runtime.getFile().getFullPathName().toRawUTF8(), S_IRWXU);
    const testsupport::ScopedEnvironmentVariable runtimeDirectory ("XDG_RUNTIME_DIR", runtime.getFile().getFullPathName());

    const juce::File a ("/home/a/.config/Tarnowell/session.xml"), b ("/home/b/.config/Tarnowell/session.xml");
    const auto namesOfA = InstanceNames::forSession (a), namesOfB = InstanceNames::forSession (b);
    const auto privateFolder = runtime.getChildFile ("tarnowell");

    ASSERT_EQ (namesOfA.outcome, InstanceNames::Outcome::usable) << namesOfA.detail;
    EXPECT_EQ (InstanceNames::forSession (a).channel, namesOfA.channel);
    EXPECT_NE (namesOfA.channel, namesOfB.channel);
    EXPECT_NE (namesOfA.lock, namesOfB.lock);

    for (const auto& name : { namesOfA.channel, namesOfA.lock, namesOfB.channel, namesOfB.lock })
        EXPECT_EQ (juce::File (name).getParentDirectory(), privateFolder) << name;

    // Without a folder of this user's alone there are no names.
    ::chmod (runtime.getFile().getFullPathName().toRawUTF8(), S_IRWXU | S_IRWXG | S_IRWXO);
    const testsupport::ScopedEnvironmentVariable temporaryDirectory ("TMPDIR", temporary.getFile().getFullPathName());
    const auto squatted = temporary.getChildFile ("tarnowell-" + juce::String ((int) ::geteuid()));
    ASSERT_TRUE (squatted.createDirectory());
    ::chmod (squatted.getFullPathName().toRawUTF8(), S_IRWXU | S_IRWXG | S_IRWXO);

    const auto refused = InstanceNames::forSession (a);
    EXPECT_EQ (refused.outcome, InstanceNames::Outcome::refused);
    EXPECT_TRUE (refused.detail.contains (squatted.getFullPathName())) << refused.detail;
}

TEST (InstanceChannel, HandOverOfALaterStart)
{
    enum class Holder { nobody, aListener, aSilentInstance };

    struct Case
    {
        const char* what;
        bool namesUsable;
        bool lockUsable;
        Holder holder;
        juce::StringArray arguments;
        std::optional<int> status;   // nothing: this start opens its window
        bool errorLine;
    };

    const Case cases[] = {
        { "nothing runs: this start runs, holding the lock", true, true, Holder::nobody, { "device:Line In" }, std::nullopt, false },
        { "taken by the running instance", true, true, Holder::aListener, { "device:Line In" }, 0, false },
        { "refused by the running instance", true, true, Holder::aListener, { "--help" }, 1, true },
        { "the lock's holder never listens", true, true, Holder::aSilentInstance, { "device:Line In" }, 1, true },
        { "no names of this user's own: runs on its own", false, true, Holder::aListener, { "device:Line In" }, std::nullopt, true },
        { "no lock to be had: runs on its own", true, false, Holder::aListener, { "device:Line In" }, std::nullopt, true },
    };

    for (const auto& c : cases)
    {
        InstanceNames names;
        names.outcome = c.namesUsable ? InstanceNames::Outcome::usable : InstanceNames::Outcome::refused;
        names.detail = "/tmp/tarnowell-0 belongs to another user";
        names.lock = c.lockUsable ? uniqueName (".lock") : scratchFolder().getChildFile ("missing/x.lock").getFullPathName();
        names.channel = uniqueName();

        InstanceLock running (names.lock);
        const auto listener = c.holder == Holder::aListener ? std::make_unique<Listener> (names.channel) : nullptr;
        if (c.holder != Holder::nobody && c.lockUsable)
            running.take();

        InstanceLock lock (names.lock);
        std::ostringstream err;
        EXPECT_EQ (InstanceChannel::handOver (names, lock, c.arguments, err), c.status) << c.what;
        EXPECT_EQ (lock.isHeld(), c.holder == Holder::nobody) << c.what;

        const auto printed = err.str();
        EXPECT_EQ (std::count (printed.begin(), printed.end(), '\n'), c.errorLine ? 1 : 0) << c.what << ": " << printed;

        if (listener != nullptr)
        {
            EXPECT_EQ (listener->receivedSoon (c.status == 0 ? 1 : 0).size(), c.status == 0 ? 1u : 0u) << c.what;
        }
    }
}
