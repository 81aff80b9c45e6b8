#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The lock that keeps one instance of the program per user and session file, under a name
    of InstanceNames. The start that takes it holds it for as long as this object lives (the
    process's life); a later start finds it held and hands its sources over instead.

    Linux: flock on a file in the user's private folder (made if missing, never through a
    symbolic link). Windows: a named mutex in the logon session's Local\ namespace that only
    this user may open; one that somebody else made is not taken as held by this user's program.
*/
class InstanceLock
{
public:
    enum class Outcome
    {
        taken,        // this process holds it now
        heldByAnother,
        unavailable   // it cannot be taken at all (detail says why)
    };

    struct Attempt
    {
        Outcome outcome;
        juce::String detail;
    };

    /** Takes nothing yet. */
    explicit InstanceLock (const juce::String& name);
    ~InstanceLock();

    /** Tries to take the lock without waiting; once taken, it stays taken. [any thread] */
    Attempt take();

    bool isHeld() const noexcept    { return held != nullptr; }

private:
    struct Held;   // the platform's open lock

    const juce::String name;
    std::unique_ptr<Held> held;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};
