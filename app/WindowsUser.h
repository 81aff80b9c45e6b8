#pragma once

#include "app/WindowsHandle.h"

#include <string>

/** Windows: the user this process runs as, to keep what the program makes to that user. */
class WindowsUser
{
public:
    /** The user's SID as text ("S-1-5-21-..."); empty when it cannot be found out. */
    static std::wstring sidText();

    /** False also when the process's user cannot be found out. */
    static bool runsProcess (ULONG processId);

    /** Whether the kernel object's owner is the owner this user's objects are given (the user,
        or the Administrators group for an elevated process). */
    static bool ownsObject (HANDLE object);

    /** A security descriptor whose DACL lets this user, and nobody else, at an object; null
        when it cannot be made. */
    static WindowsLocalMemory<void> onlyThisUserSecurity();
};
