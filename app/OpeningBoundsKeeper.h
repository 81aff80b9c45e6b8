#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a window that has just opened at the bounds it opened with, for its first moments.

    On X11, JUCE 7 adopts whatever geometry the server reports while the new window gets its
    first picture; on a busy machine a window manager (openbox was seen doing it) may still hold
    a default one then, and the window stays in the screen's corner at about a tenth of its size.
    For openingPeriodMs after opening, a size the window did not ask for is put back to the
    opening bounds, a few times at most, so a window manager that insists (a small screen) wins.
    Full screen and minimised windows are left alone. Elsewhere this does nothing. */
class OpeningBoundsKeeper : private juce::Timer
{
public:
    static constexpr int openingPeriodMs = 3000;
    static constexpr int checkIntervalMs = 100;
    static constexpr int maxCorrections = 3;

    /** Call once the window is on the screen at its opening bounds. */
    explicit OpeningBoundsKeeper (juce::ResizableWindow& window);
    ~OpeningBoundsKeeper() override;

    /** How many times the opening bounds were put back. */
    int getCorrections() const noexcept    { return corrections; }

private:
    void timerCallback() override;

    juce::ResizableWindow& window;
    const juce::Rectangle<int> openingBounds;
    const juce::uint32 openedAtMs;
    int corrections = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpeningBoundsKeeper)
};
