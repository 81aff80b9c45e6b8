#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** The requests to stop that reach a program without a window from outside: Ctrl+C and SIGTERM
    on Linux (a service manager's stop, kill); Ctrl+C and Ctrl+Break on Windows (a console
    that closes ends the process whatever a handler says). While an object lives, such a request only raises a flag, which the message thread
    polls (isRequested) to end the run in order, with its output complete; the handlers that
    were there before come back when it goes.

    Linux: sigaction handlers for SIGINT and SIGTERM; SIGPIPE is ignored meanwhile, so that a
    closed output is a write error to see, not the end of the process. Windows: a console control handler
    (SetConsoleCtrlHandler). Make at most one at a time, on the message thread.
*/
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();

    /** True once a request to stop arrived while an object lived. [any thread] */
    static bool isRequested() noexcept    { return requested.load(); }

private:
    struct Installed;   // the platform's handlers, and what they replaced

    /** Raised by the handlers: [signal handler] on Linux, [console control thread] on Windows. */
    static inline std::atomic<bool> requested { false };
    static_assert (std::atomic<bool>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

    std::unique_ptr<Installed> installed;

    JUCE_DECLARE_NON_COPYABLE (StopSignals)
};
