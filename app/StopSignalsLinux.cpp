#include "app/StopSignals.h"

#include <csignal>
#include <iterator>

namespace
{
    constexpr int stopSignals[] = { SIGINT, SIGTERM };
}

// Linux: one handler for both signals; the ones it replaced, to put back.
struct StopSignals::Installed
{
    struct sigaction previous[std::size (stopSignals)];
    struct sigaction previousPipe;

    // [signal handler] Only an atomic store: nothing else is safe in here.
    static void raise (int)    { requested.store (true); }
};

StopSignals::StopSignals() : installed (std::make_unique<Installed>())
{
    requested.store (false);

    struct sigaction action = {};
    action.sa_handler = &Installed::raise;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;   // a write interrupted by the signal goes on

    for (size_t i = 0; i < std::size (stopSignals); ++i)
        ::sigaction (stopSignals[i], &action, &installed->previous[i]);

    // A reader that went away (`| head`) is a failed write the run sees and ends on, rather
    // than a signal that kills it in the middle of a line.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    ::sigaction (SIGPIPE, &ignore, &installed->previousPipe);
}

StopSignals::~StopSignals()
{
    for (size_t i = 0; i < std::size (stopSignals); ++i)
        ::sigaction (stopSignals[i], &installed->previous[i], nullptr);

    ::sigaction (SIGPIPE, &installed->previousPipe, nullptr);
}
