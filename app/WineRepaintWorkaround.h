#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Makes the program's windows redraw when it runs under Wine.

    On Windows, JUCE collects repaint requests and hands them to the system on each vertical
    blank, which a thread of its own waits for through DXGI. Wine's DXGI does not wait for the
    vertical blank (its WaitForVBlank is a stub that fails), so under Wine the requests are
    never handed over and a window stays as it was first painted. This timer hands over the
    pending requests of every window instead, at about the rate of a display.

    Only made under Wine (isNeeded), so nothing changes on Windows itself or anywhere else.
*/
class WineRepaintWorkaround : private juce::Timer
{
public:
    WineRepaintWorkaround();
    ~WineRepaintWorkaround() override;

    /** True when the program runs under Wine (its ntdll exports wine_get_version). */
    static bool isNeeded();

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (WineRepaintWorkaround)
};
