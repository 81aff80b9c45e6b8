#pragma once

#include "sources/SourceDescription.h"

/** The name the loudness log stores for a source: a device's name as it is; a stream's URL
    without what may be secret in it (user and password before the host, the query string and
    the fragment), since the log is kept for months and read by others. */
class LogSourceName
{
public:
    static juce::String of (const SourceDescription& source);

    /** The URL without credentials, query and fragment. */
    static juce::String withoutSecrets (const juce::String& url);
};
