#include "ui/ProgramLookAndFeel.h"

juce::Typeface::Ptr ProgramLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    return typefaces.typefaceFor (font);
}

ProgramLookAndFeel::Scoped::Scoped()
    : lookAndFeel (std::make_unique<ProgramLookAndFeel>())
{
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
    // A face looked up before now would otherwise be served from JUCE's cache.
    juce::Typeface::clearTypefaceCache();
}

ProgramLookAndFeel::Scoped::~Scoped()
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}
