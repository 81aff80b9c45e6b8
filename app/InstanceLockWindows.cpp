#include "app/InstanceLock.h"

#include "app/WindowsUser.h"

// Windows: a named mutex that is there as long as the instance holding it runs. Only this
// user may open it; one of that name that this user's program did not make (somebody else
// made it first) leaves the lock unavailable rather than held.
struct InstanceLock::Held
{
    WindowsHandle mutex;
};

InstanceLock::InstanceLock (const juce::String& lockName) : name (lockName) {}

InstanceLock::~InstanceLock() = default;

InstanceLock::Attempt InstanceLock::take()
{
    if (held != nullptr)
        return { Outcome::taken, {} };

    const auto security = WindowsUser::onlyThisUserSecurity();

    if (security == nullptr)
        return { Outcome::unavailable, "this user's security descriptor cannot be made" };

    SECURITY_ATTRIBUTES attributes { sizeof (SECURITY_ATTRIBUTES), security.get(), FALSE };
    auto mutex = ownHandle (::CreateMutexW (&attributes, FALSE, name.toWideCharPointer()));
    const auto error = ::GetLastError();

    if (mutex == nullptr)
        return { Outcome::unavailable, name + " cannot be made (error " + juce::String ((int) error) + ")" };

    if (error != ERROR_ALREADY_EXISTS)
    {
        held = std::make_unique<Held> (Held { std::move (mutex) });
        return { Outcome::taken, {} };
    }

    if (! WindowsUser::ownsObject (mutex.get()))
        return { Outcome::unavailable, name + " was made by another user" };

    return { Outcome::heldByAnother, {} };
}
