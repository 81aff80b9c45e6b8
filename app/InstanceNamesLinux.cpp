/*
 * Builds this session's lock and socket paths from the session key inside the user's private
 * runtime folder, or refused names that carry the folder's detail.
 */
#include "app/InstanceNames.h"

#include "app/PrivateRuntimeFolder.h"

namespace
{
    const char* const lockSuffix = ".lock";
    const char* const channelSuffix = ".socket";
}

// Linux: <key>.lock and <key>.socket in the user's private folder.
InstanceNames InstanceNames::forSession (const juce::File& sessionFile)
{
    const auto key = sessionKey (sessionFile);
    // Passes the byte length of the longer file name, "<key>.socket": 23 bytes for a 16-digit key.
    const auto place = PrivateRuntimeFolder::forThisUser ((size_t) (key + channelSuffix).getNumBytesAsUTF8());
    InstanceNames names;

    if (place.outcome != PrivateRuntimeFolder::Outcome::usable)
    {
        names.detail = place.detail;
        return names;
    }

    names.outcome = Outcome::usable;
    names.lock = place.folder.getChildFile (key + lockSuffix).getFullPathName();
    names.channel = place.folder.getChildFile (key + channelSuffix).getFullPathName();
    return names;
}
