#include "app/LogFolder.h"

juce::File LogFolder::defaultLocation()
{
    // The XDG base directory rule: only an absolute path counts.
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = juce::File::isAbsolutePath (dataHome)
                        ? juce::File (dataHome)
                        : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("Tarnowell").getChildFile ("log");
}

juce::String LogFolder::defaultLocationInWords()
{
    return "$XDG_DATA_HOME/Tarnowell/log (~/.local/share/Tarnowell/log)";
}
