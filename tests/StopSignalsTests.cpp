// Requests to stop from outside: raised by SIGINT and SIGTERM while the handlers live, and the
// handlers that were there before put back afterwards.
#include "app/StopSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace
{
    std::atomic<int> earlierHandlerCalls { 0 };

    void earlierHandler (int)    { earlierHandlerCalls.fetch_add (1); }
}

TEST (StopSignals, RaiseTheFlagAndPutTheEarlierHandlersBack)
{
    for (const int signalNumber : { SIGINT, SIGTERM })
    {
        const auto before = std::signal (signalNumber, &earlierHandler);
        earlierHandlerCalls.store (0);

        {
            StopSignals signals;
            EXPECT_FALSE (StopSignals::isRequested()) << signalNumber << ": a new run starts unstopped";

            std::raise (signalNumber);
            EXPECT_TRUE (StopSignals::isRequested()) << signalNumber;
            EXPECT_EQ (earlierHandlerCalls.load(), 0) << signalNumber << ": only this handler ran";
        }

        std::raise (signalNumber);
        EXPECT_EQ (earlierHandlerCalls.load(), 1) << signalNumber << ": the earlier handler is back";
        std::signal (signalNumber, before);
    }
}

TEST (StopSignals, AClosedOutputIsNoSignalMeanwhile)
{
    const auto before = std::signal (SIGPIPE, &earlierHandler);
    earlierHandlerCalls.store (0);

    {
        StopSignals signals;
        std::raise (SIGPIPE);   // ignored: the process goes on, and nobody asked it to stop
        EXPECT_FALSE (StopSignals::isRequested());
        EXPECT_EQ (earlierHandlerCalls.load(), 0);
    }

    std::raise (SIGPIPE);
    EXPECT_EQ (earlierHandlerCalls.load(), 1) << "the earlier handler is back";
    std::signal (SIGPIPE, before);
}
