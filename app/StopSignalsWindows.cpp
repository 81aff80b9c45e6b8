#include "app/StopSignals.h"

#include <windows.h>

// Windows: a console control handler, added in front of the others while this object lives.
struct StopSignals::Installed
{
    // [console control thread] Windows calls it on a thread of its own for each event.
    static BOOL WINAPI handle (DWORD event)
    {
        switch (event)
        {
            case CTRL_C_EVENT:
            case CTRL_BREAK_EVENT:
                requested.store (true);
                return TRUE;

            default:
                return FALSE;   // closing, logoff, shutdown: Windows ends the process anyway
        }
    }
};

StopSignals::StopSignals() : installed (std::make_unique<Installed>())
{
    requested.store (false);
    ::SetConsoleCtrlHandler (&Installed::handle, TRUE);
}

StopSignals::~StopSignals()
{
    ::SetConsoleCtrlHandler (&Installed::handle, FALSE);
}
