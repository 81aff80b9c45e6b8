#include "app/InstanceNames.h"

#include "app/WindowsUser.h"

namespace
{
    const char* const lockNamespace = "Local\\";
    const char* const pipeNamespace = "\\\\.\\pipe\\";
    const char* const namePrefix = "Tarnowell-";
}

// Windows: "Tarnowell-<SID>-<key>", the lock (a mutex) in the logon session's Local\ namespace,
// the channel a named pipe (whose namespace is the machine's: NamedPipeListener keeps it this
// user's).
InstanceNames InstanceNames::forSession (const juce::File& sessionFile)
{
    const auto sid = WindowsUser::sidText();
    InstanceNames names;

    if (sid.empty())
    {
        names.detail = "this user's SID cannot be found out";
        return names;
    }

    const auto name = namePrefix + juce::String (sid.c_str()) + "-" + sessionKey (sessionFile);
    names.outcome = Outcome::usable;
    names.lock = lockNamespace + name;
    names.channel = pipeNamespace + name;
    return names;
}
