/*
 * Turns a session file's full path into its 64-bit hash as 16 zero-padded hexadecimal digits.
 */
#include "app/InstanceNames.h"

namespace
{
    constexpr int sessionKeyDigits = 16;   // a 64-bit hash
}

juce::String InstanceNames::sessionKey (const juce::File& sessionFile)
{
    return juce::String::toHexString (sessionFile.getFullPathName().hashCode64()).paddedLeft ('0', sessionKeyDigits);
}
