#include "app/LogFolder.h"

// %LOCALAPPDATA%: the log is large and of this machine, so it stays out of a roaming profile.
juce::File LogFolder::location()
{
    const auto localAppData = juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {});
    const auto base = juce::File::isAbsolutePath (localAppData)
                          ? juce::File (localAppData)
                          : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    return base.getChildFile ("Tarnowell").getChildFile ("log");
}
