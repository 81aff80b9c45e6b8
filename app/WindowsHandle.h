#pragma once

// Windows: owners of what Win32 calls hand out, closed or freed when they go.
#include <memory>

#include <windows.h>

struct WindowsHandleCloser
{
    void operator() (HANDLE handle) const noexcept    { ::CloseHandle (handle); }
};

using WindowsHandle = std::unique_ptr<void, WindowsHandleCloser>;

/** Owns a handle a Win32 call returned; some return INVALID_HANDLE_VALUE on failure, others null. */
inline WindowsHandle ownHandle (HANDLE handle)
{
    return WindowsHandle (handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct WindowsLocalMemoryFreer
{
    void operator() (void* memory) const noexcept    { ::LocalFree (memory); }
};

/** Memory a Win32 call allocated with LocalAlloc. */
template <typename Type>
using WindowsLocalMemory = std::unique_ptr<Type, WindowsLocalMemoryFreer>;
