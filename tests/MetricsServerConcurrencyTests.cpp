// The metrics server beside the message thread: a thousand idle connections, scrapes while
// snapshots are published, a stop while clients hang.
#include "app/MetricsExposition.h"
#include "app/MetricsProbe.h"
#include "app/MetricsServer.h"
#include "support/LoopbackHttpClient.h"
#include "support/LoopbackSockets.h"
#include "support/ServedMetrics.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

using testsupport::LoopbackHttpClient;
using testsupport::ServedSample;

namespace
{
    /** A connection to 127.0.0.1:port started without waiting for it; -1 when none can be made. */
    int startConnecting (int port)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) port);

        if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 && errno != EINPROGRESS)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }

    /** Counts the message thread's turns, as a monitor's tick would come. */
    struct MessageThreadTicks : private juce::Timer
    {
        MessageThreadTicks()    { startTimer (1000 / Monitor::tickHz); }
        ~MessageThreadTicks() override   { stopTimer(); }
        void timerCallback() override   { ++count; }
        int count = 0;
    };

    void pumpMessages (int ms)   { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    bool noFfmpeg()   { return false; }
}

TEST (MetricsServerConcurrency, AThousandIdleConnectionsNeitherStopTheTicksNorChangeTheReadings)
{
    constexpr int idleConnections = 1000;
    constexpr int pumpMs = 2000;

    // Room for the connections and the server's ends of them.
    rlimit files {};
    ::getrlimit (RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t> (files.rlim_cur, std::min<rlim_t> (files.rlim_max, 4 * idleConnections));
    ::setrlimit (RLIMIT_NOFILE, &files);

    Monitor monitor { &noFfmpeg, &noFfmpeg };
    ASSERT_NE (monitor.add (SourceDescription::stream ("http://127.0.0.1:9/a.m3u8")), nullptr);
    ASSERT_NE (monitor.add (SourceDescription::stream ("http://127.0.0.1:9/b.m3u8").withTarget ("music")), nullptr);
    monitor.startTicking();

    MetricsProbe probe (monitor, { MetricsAddress { MetricsAddress::loopbackHost, 0 }, std::nullopt });
    ASSERT_EQ (probe.start().outcome, MetricsServer::Outcome::serving);
    pumpMessages (200);

    const auto before = LoopbackHttpClient::get (probe.getPort(), "/metrics");
    ASSERT_EQ (LoopbackHttpClient::statusOf (before), 200) << before;
    ASSERT_NE (before.find ("tarnowell_target_lufs{source=\"2\""), std::string::npos) << before;

    std::vector<int> idle;

    for (int i = 0; i < idleConnections; ++i)
    {
        const int fd = startConnecting (probe.getPort());

        if (fd >= 0)
            idle.push_back (fd);
    }

    EXPECT_EQ ((int) idle.size(), idleConnections);

    // The message thread goes on while they hang.
    MessageThreadTicks ticks;
    pumpMessages (pumpMs);
    EXPECT_GT (ticks.count, 0) << "the message thread stood still";

    for (const int fd : idle)
        ::close (fd);

    const auto after = LoopbackHttpClient::get (probe.getPort(), "/metrics");
    ASSERT_EQ (LoopbackHttpClient::statusOf (after), 200) << after;
    EXPECT_EQ (LoopbackHttpClient::bodyOf (after), LoopbackHttpClient::bodyOf (before));
}

TEST (MetricsServerConcurrency, ScrapesWhileSnapshotsArePublishedReadWholeOnes)
{
    constexpr int scrapers = 3;
    constexpr int scrapesEach = 20;

    ServedSample served;
    ASSERT_TRUE (served.isServing()) << served.started.problem;

    // Two snapshots in turn, published as fast as the message thread can; every scrape must be
    // the whole text of one of them.
    auto other = served.snapshot;
    other.sources.pop_back();
    const auto texts = std::vector<std::string> { MetricsExposition::textOf (served.snapshot), MetricsExposition::textOf (other) };
    const auto first = std::make_shared<const MetricsSnapshot> (served.snapshot);
    const auto second = std::make_shared<const MetricsSnapshot> (other);

    std::atomic<int> whole { 0 }, torn { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < scrapers; ++t)
        threads.emplace_back ([&]
        {
            for (int i = 0; i < scrapesEach; ++i)
            {
                const auto body = LoopbackHttpClient::bodyOf (LoopbackHttpClient::get (served.server.getPort(), "/metrics"));
                ++(body == texts[0] || body == texts[1] ? whole : torn);
            }
        });

    for (int published = 0; whole + torn < scrapers * scrapesEach; ++published)
        served.server.publish (published % 2 == 0 ? second : first);

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (whole.load(), scrapers * scrapesEach);
    EXPECT_EQ (torn.load(), 0);
}

TEST (MetricsServerConcurrency, StopReturnsWhileClientsHang)
{
    ServedSample served;
    ASSERT_TRUE (served.isServing()) << served.started.problem;
    const auto port = served.server.getPort();

    // More half-sent requests than the server has threads, some of them waiting in its queue,
    // and connections that say nothing at all.
    std::vector<int> hanging;

    for (int i = 0; i < MetricsServer::workerThreads * 3; ++i)
    {
        const int fd = testsupport::connectToLoopback (port);
        ASSERT_GE (fd, 0);
        const std::string part = i % 2 == 0 ? "GET /metrics HTTP/1.1\r\nHost: 12" : "";
        testsupport::sendAll (fd, part.data(), part.size());
        hanging.push_back (fd);
    }

    served.server.stop();

    EXPECT_EQ (served.server.getPort(), 0);
    EXPECT_LT (testsupport::connectToLoopback (port), 0) << "still listening after stop";

    for (const int fd : hanging)
        ::close (fd);
}
