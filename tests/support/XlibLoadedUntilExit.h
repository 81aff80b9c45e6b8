#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
    /** Keeps libX11 loaded from its construction until the process ends, past LeakSanitizer's
        check at exit. Make one before JUCE starts.

        JUCE binds libX11 at run time and unloads it when its window system is deleted at
        shutdown. Xlib keeps some state for the life of the process in its own static variables
        and never frees it: the locale data it builds the first time a window gets its title
        (XWindowSystem::setTitle -> Xutf8TextListToTextProperty -> _XOpenLC), about 6 KB. Once
        the library is unloaded nothing points at those blocks, and LeakSanitizer reports them
        as direct leaks from an "<unknown module>". A test that opens a window only gets that far
        when an X server answers: the one DISPLAY names or, with DISPLAY unset, whatever server
        holds ":0" at that moment (an Xvfb of an end-to-end test running beside it, say). Hence a
        failure that comes and goes with the machine, not with the code.

        A suppression cannot name those frames (the module is gone before the report is
        symbolised), so the library stays loaded instead: this holds its own reference, which it
        never gives back, and JUCE's unloading then only drops JUCE's. The libraries libX11
        needs (libxcb, libXau, libXdmcp) stay with it. */
    class XlibLoadedUntilExit
    {
    public:
        XlibLoadedUntilExit();

    private:
        void* const handle;   // null where there is no libX11 (and so no window either)

        JUCE_DECLARE_NON_COPYABLE (XlibLoadedUntilExit)
    };
}
