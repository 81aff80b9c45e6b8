/*
 * Reads a small file whole on Linux, but only after checks made on the open descriptor itself: it
 * must be a regular file, owned by the effective user, with no group or other permission bits, and
 * no larger than maxBytes. Each refusal returns an Outcome with a sentence naming the path, and
 * the Descriptor guard closes the file on every return.
 */
#include "app/OwnerOnlyFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr mode_t groupAndOtherBits = S_IRWXG | S_IRWXO;

    /** Closes the descriptor when it goes. */
    struct Descriptor
    {
        explicit Descriptor (int d) : fd (d) {}
        ~Descriptor()   { if (fd >= 0) ::close (fd); }
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;
        const int fd;
    };
}

OwnerOnlyFile::Contents OwnerOnlyFile::read (const juce::File& file, std::size_t maxBytes)
{
    const auto path = file.getFullPathName();
    // Opened before it is looked at, so that what is checked is what is read.
    const Descriptor descriptor (::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));

    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and
    // O_NONBLOCK keeps it from waiting on a FIFO, which fstat then refuses.
    if (descriptor.fd < 0)
        return { Outcome::unreadable, {}, path + " cannot be read (" + juce::String (std::strerror (errno)) + ")" };

    struct stat info {};

    if (::fstat (descriptor.fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return { Outcome::unreadable, {}, path + " is not a regular file" };

    // Any group or other bit refuses the file, so 0640 is too open while 0600 and 0400 pass; the
    // message shows the bits in octal, such as 640.
    if ((info.st_mode & groupAndOtherBits) != 0 || info.st_uid != ::geteuid())
        return { Outcome::tooOpen, {}, path + " must be this user's and readable by its owner only (chmod 600 "
                                           + path + "); it is mode " + juce::String::formatted ("%o", (unsigned) (info.st_mode & 07777)) };

    if ((std::size_t) info.st_size > maxBytes)
        return { Outcome::tooLarge, {}, path + " is larger than " + juce::String ((juce::int64) maxBytes) + " bytes" };

    // One byte beyond the limit is asked for, so a file that grew after fstat is still refused as
    // too large.
    std::string bytes (maxBytes + 1, '\0');
    std::size_t length = 0;

    while (length < bytes.size())
    {
        const auto got = ::read (descriptor.fd, bytes.data() + length, bytes.size() - length);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return { Outcome::unreadable, {}, path + " cannot be read (" + juce::String (std::strerror (errno)) + ")" };

        if (got == 0)
            break;

        length += (std::size_t) got;
    }

    if (length > maxBytes)
        return { Outcome::tooLarge, {}, path + " is larger than " + juce::String ((juce::int64) maxBytes) + " bytes" };

    bytes.resize (length);
    return { Outcome::read, std::move (bytes), {} };
}
