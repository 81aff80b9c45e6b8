#pragma once

#include <juce_core/juce_core.h>

#include "app/WindowsHandle.h"

#include <cstddef>

/** Windows: an open named-pipe handle, with the event and OVERLAPPED of its operations (one at
    a time). Every operation is overlapped and waited for until a deadline at most; one that is
    late is cancelled.
*/
class OverlappedPipe
{
public:
    /** The most one read or write moves, and the size of a pipe's buffers. */
    static constexpr DWORD bufferBytes = 4096;

    explicit OverlappedPipe (WindowsHandle openPipe);

    /** The millisecond counter's value that many milliseconds from now. */
    static juce::uint32 deadlineAfter (int milliseconds);

    bool isOpen() const noexcept    { return pipe != nullptr && event != nullptr; }

    HANDLE get() const noexcept     { return pipe.get(); }

    /** Waits for a client to open this pipe instance. */
    bool connect (juce::uint32 deadline);

    /** The number of bytes read, or 0 when reading failed or was late. */
    DWORD read (void* data, size_t size, juce::uint32 deadline);

    /** The number of bytes written, or 0 when writing failed or was late. */
    DWORD write (const void* data, size_t size, juce::uint32 deadline);

private:
    OVERLAPPED* prepare();

    /** Waits for the operation just started to end, until the deadline; cancels it then. */
    bool finish (BOOL started, DWORD& done, juce::uint32 deadline);

    // Closed in the opposite order: the pipe first, which ends whatever still runs on it.
    OVERLAPPED overlapped {};
    const WindowsHandle event;
    const WindowsHandle pipe;
    bool stuck = false;

    JUCE_DECLARE_NON_COPYABLE (OverlappedPipe)
};
