// Stopping a stream while its host name is being looked up. A look-up blocks in getaddrinfo,
// which nothing can interrupt; this executable defines its own getaddrinfo that blocks for one
// host name until the test lets it go, and hands every other name to the C library. Also run
// under ThreadSanitizer; AddressSanitizer catches a run that touches its engine or decoder
// after they are gone.
#include "metering/LoudnessEngine.h"
#include "streams/DashStreamDecoder.h"
#include "streams/DecoderRun.h"
#include "streams/FfmpegLibrary.h"
#include "streams/StreamDecoder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace
{
    constexpr const char* hungHost = "hung-lookup.invalid";

    struct HungLookups
    {
        std::mutex lock;
        std::condition_variable changed;
        int blocked = 0;
        bool released = false;
    };

    HungLookups& hung()
    {
        static HungLookups h;
        return h;
    }

    void releaseLookups()
    {
        {
            const std::lock_guard<std::mutex> guard (hung().lock);
            hung().released = true;
        }
        hung().changed.notify_all();
    }

    bool waitForBlockedLookup (int count)
    {
        std::unique_lock<std::mutex> lock (hung().lock);
        return hung().changed.wait_for (lock, std::chrono::seconds (30), [count] { return hung().blocked >= count; });
    }

    /** Every run has ended, and with it every request it had open: nothing is left inside
        libcurl when the test process ends. */
    bool waitUntilEveryRunHasEnded()
    {
        auto unfinished = [] { return DecoderRun::countUnfinished(); };

        for (int i = 0; i < 3000 && unfinished() > 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return unfinished() == 0;
    }
}

extern "C" int getaddrinfo (const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    if (node != nullptr && std::strcmp (node, hungHost) == 0)
    {
        std::unique_lock<std::mutex> lock (hung().lock);
        ++hung().blocked;
        hung().changed.notify_all();
        hung().changed.wait (lock, [] { return hung().released; });
        return EAI_NONAME;
    }

    using Function = int (*) (const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "getaddrinfo"));
    return real (node, service, hints, result);
}

TEST (StopDuringHostLookup, BothDecodersStopWithoutWaitingAndTheRunEndsSafelyLater)
{
    ASSERT_TRUE (FfmpegLibrary::load());

    // Each decoder plays a URL whose look-up never ends while the test holds it; stop() must
    // return while the look-up is still blocked, then the decoder and its engine are destroyed
    // before the look-up returns.
    struct Case { const char* name; std::function<std::function<void()> (LoudnessEngine&)> play; };
    const Case cases[] = {
        { "FFmpeg stream", [] (LoudnessEngine& engine) -> std::function<void()>
          {
              auto decoder = std::make_shared<StreamDecoder>();
              decoder->setEngine (&engine);
              decoder->start (std::string ("http://") + hungHost + "/live.m3u8");
              return [decoder] { decoder->stop(); };
          } },
        { "DASH manifest", [] (LoudnessEngine& engine) -> std::function<void()>
          {
              auto decoder = std::make_shared<DashStreamDecoder>();
              decoder->setEngine (&engine);
              decoder->start (std::string ("http://") + hungHost + "/live.mpd");
              return [decoder] { decoder->stop(); };
          } },
    };

    int lookups = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = std::make_unique<LoudnessEngine>();
        auto stop = c.play (*engine);
        ASSERT_TRUE (waitForBlockedLookup (++lookups));

        // stop() on its own thread: it must come back while the look-up stays blocked.
        auto stopped = std::async (std::launch::async, [&stop] { stop(); stop = nullptr; });
        EXPECT_EQ (stopped.wait_for (std::chrono::seconds (20)), std::future_status::ready);
        stopped.wait();

        engine.reset();
        EXPECT_GE (DecoderRun::countUnfinished(), 1);   // the run is still inside the look-up
    }

    releaseLookups();
    EXPECT_TRUE (waitUntilEveryRunHasEnded());
}
