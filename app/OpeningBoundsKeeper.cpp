/*
 * On Linux and BSD, checks a just-opened window every checkIntervalMs and puts back its opening
 * bounds when its size has changed, until openingPeriodMs has passed or maxCorrections were made.
 */
#include "app/OpeningBoundsKeeper.h"

OpeningBoundsKeeper::OpeningBoundsKeeper (juce::ResizableWindow& windowToKeep)
    : window (windowToKeep),
      openingBounds (windowToKeep.getBounds()),
      openedAtMs (juce::Time::getMillisecondCounter())
{
   #if JUCE_LINUX || JUCE_BSD
    startTimer (checkIntervalMs);
   #endif
}

OpeningBoundsKeeper::~OpeningBoundsKeeper()
{
    stopTimer();
}

void OpeningBoundsKeeper::timerCallback()
{
    // Unsigned subtraction keeps the elapsed time right across the counter's wrap.
    if (juce::Time::getMillisecondCounter() - openedAtMs > (juce::uint32) openingPeriodMs
        || corrections >= maxCorrections)
    {
        stopTimer();
        return;
    }

    // Only size counts: a window that was moved but not resized is left where it is.
    const auto sizeKept = window.getWidth() == openingBounds.getWidth()
                          && window.getHeight() == openingBounds.getHeight();

    if (sizeKept || window.isFullScreen() || window.isMinimised() || window.isKioskMode())
        return;

    ++corrections;
    window.setBounds (openingBounds);
}
