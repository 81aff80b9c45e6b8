#include "XlibLoadedUntilExit.h"

#include <dlfcn.h>

namespace testsupport
{
    namespace
    {
        // The name JUCE opens it by (juce_linux_X11_Symbols.h), so that both share one copy.
        constexpr const char* xlibName = "libX11.so.6";
    }

    // Never closed: the reference is meant to last until the process ends.
    XlibLoadedUntilExit::XlibLoadedUntilExit()
        : handle (::dlopen (xlibName, RTLD_LAZY | RTLD_LOCAL))
    {
    }
}
