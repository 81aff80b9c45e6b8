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
