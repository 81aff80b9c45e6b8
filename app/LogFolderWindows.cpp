#include "app/LogFolder.h"

juce::File LogFolder::defaultLocation()
{
    const auto localAppData = juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {});
    const auto base = juce::File::isAbsolutePath (localAppData)
                        ? juce::File (localAppData)
                        : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return base.getChildFile ("Tarnowell").getChildFile ("log");
}

juce::String LogFolder::defaultLocationInWords()
{
    return "%LOCALAPPDATA%\\Tarnowell\\log";
}
