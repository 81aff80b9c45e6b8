/*
 * Builds the name and path of the file for the UTC date that holds a given second.
 */
#include "app/LogFolder.h"

#include "app/IsoTime.h"

juce::File LogFolder::dayFile (const juce::File& folder, juce::int64 utcSeconds)
{
    return folder.getChildFile (dayFileName (utcSeconds));
}

juce::String LogFolder::dayFileName (juce::int64 utcSeconds)
{
    return IsoTime::utcDate (utcSeconds) + ".sqlite";
}
