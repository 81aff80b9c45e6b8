#pragma once

#include <juce_core/juce_core.h>

/** Where this user's instance of the program for a session file is found: the names of its
    single-instance lock (InstanceLock) and of its hand-over channel (InstanceChannel). Both are
    this user's alone, so that nothing another user runs or makes can take them first: on Linux
    files in the user's PrivateRuntimeFolder; on Windows names holding the user's SID, the lock in
    the logon session's Local\ namespace. Another session file gives other names, so that each
    session is one instance.
*/
class InstanceNames
{
public:
    enum class Outcome
    {
        usable,
        refused   // there is no place only this user can use (detail says why): no lock, no hand-over
    };

    static InstanceNames forSession (const juce::File& sessionFile);

    Outcome outcome = Outcome::refused;
    juce::String lock;      // when usable
    juce::String channel;   // when usable
    juce::String detail;    // when refused

private:
    /** Hexadecimal digits that stand for the session file. */
    static juce::String sessionKey (const juce::File& sessionFile);
};
