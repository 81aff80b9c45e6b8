/*
 * A 60 Hz timer, running from construction to destruction, that flushes the pending repaints of
 * every window; isNeeded detects Wine by an ntdll export.
 */
#include "app/WineRepaintWorkaround.h"

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace
{
    constexpr int repaintsPerSecond = 60;
}

WineRepaintWorkaround::WineRepaintWorkaround()
{
    startTimerHz (repaintsPerSecond);
}

WineRepaintWorkaround::~WineRepaintWorkaround()
{
    stopTimer();
}

bool WineRepaintWorkaround::isNeeded()
{
   #if JUCE_WINDOWS
    const auto ntdll = ::GetModuleHandleW (L"ntdll.dll");
    // Only Wine's ntdll exports this function.
    return ntdll != nullptr && ::GetProcAddress (ntdll, "wine_get_version") != nullptr;
   #else
    return false;
   #endif
}

void WineRepaintWorkaround::timerCallback()
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
}
