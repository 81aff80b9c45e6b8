#include "app/OverlappedPipe.h"

#include <algorithm>

namespace
{
    constexpr DWORD cancelWaitMs = 1000;   // for the system to end an operation it was told to cancel

    DWORD remainingMs (juce::uint32 deadline)
    {
        const auto now = juce::Time::getMillisecondCounter();
        return now < deadline ? (DWORD) (deadline - now) : 0;
    }

    DWORD clamp (size_t size)
    {
        return (DWORD) std::min (size, (size_t) OverlappedPipe::bufferBytes);
    }
}

OverlappedPipe::OverlappedPipe (WindowsHandle openPipe)
    : event (ownHandle (::CreateEventW (nullptr, TRUE, FALSE, nullptr))), pipe (std::move (openPipe))
{
}

juce::uint32 OverlappedPipe::deadlineAfter (int milliseconds)
{
    return juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
}

bool OverlappedPipe::connect (juce::uint32 deadline)
{
    const auto started = ::ConnectNamedPipe (pipe.get(), prepare());
    const auto error = ::GetLastError();

    if (! started && error == ERROR_PIPE_CONNECTED)
        return true;

    // A client that came and left before it was waited for: the instance listens again.
    if (! started && error == ERROR_NO_DATA)
    {
        ::DisconnectNamedPipe (pipe.get());
        return false;
    }

    DWORD unused = 0;
    return finish (started, unused, deadline);
}

DWORD OverlappedPipe::read (void* data, size_t size, juce::uint32 deadline)
{
    DWORD done = 0;
    const auto started = ::ReadFile (pipe.get(), data, clamp (size), nullptr, prepare());
    return finish (started, done, deadline) ? done : 0;
}

DWORD OverlappedPipe::write (const void* data, size_t size, juce::uint32 deadline)
{
    DWORD done = 0;
    const auto started = ::WriteFile (pipe.get(), data, clamp (size), nullptr, prepare());
    return finish (started, done, deadline) ? done : 0;
}

OVERLAPPED* OverlappedPipe::prepare()
{
    overlapped = {};
    overlapped.hEvent = event.get();
    ::ResetEvent (event.get());
    return &overlapped;
}

bool OverlappedPipe::finish (BOOL started, DWORD& done, juce::uint32 deadline)
{
    if (stuck || (! started && ::GetLastError() != ERROR_IO_PENDING))
        return false;

    if (::WaitForSingleObject (event.get(), remainingMs (deadline)) != WAIT_OBJECT_0)
    {
        ::CancelIoEx (pipe.get(), &overlapped);

        // (Never seen: the operation may still use the OVERLAPPED, so none is started again.)
        if (::WaitForSingleObject (event.get(), cancelWaitMs) != WAIT_OBJECT_0)
        {
            stuck = true;
            return false;
        }
    }

    // An operation that ended just as it was cancelled still counts.
    return ::GetOverlappedResult (pipe.get(), &overlapped, &done, FALSE) != FALSE;
}
