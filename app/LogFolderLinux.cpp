#include "app/LogFolder.h"

// The XDG base directory rules: a relative $XDG_DATA_HOME is to be ignored.
juce::File LogFolder::location()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = juce::File::isAbsolutePath (dataHome)
                          ? juce::File (dataHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");

    return base.getChildFile ("Tarnowell").getChildFile ("log");
}
