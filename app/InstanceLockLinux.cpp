#include "app/InstanceLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
    constexpr mode_t lockFileMode = S_IRUSR | S_IWUSR;
}

// Linux: the open lock file, whose flock goes with the descriptor.
struct InstanceLock::Held
{
    explicit Held (int descriptor) : fd (descriptor) {}
    ~Held()    { ::close (fd); }

    const int fd;
};

InstanceLock::InstanceLock (const juce::String& lockName) : name (lockName) {}

InstanceLock::~InstanceLock() = default;

InstanceLock::Attempt InstanceLock::take()
{
    if (held != nullptr)
        return { Outcome::taken, {} };

    // Not inherited by the programs this one starts (yt-dlp), which could outlive it.
    const auto fd = ::open (name.toRawUTF8(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, lockFileMode);

    if (fd < 0)
        return { Outcome::unavailable, name + " cannot be opened (" + juce::String (std::strerror (errno)) + ")" };

    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
    {
        held = std::make_unique<Held> (fd);
        return { Outcome::taken, {} };
    }

    const auto error = errno;
    ::close (fd);

    if (error == EWOULDBLOCK)
        return { Outcome::heldByAnother, {} };

    return { Outcome::unavailable, name + " cannot be locked (" + juce::String (std::strerror (error)) + ")" };
}
