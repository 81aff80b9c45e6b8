/*
 * Picks a per-user folder for locks and sockets on Linux. find tries a fixed child of
 * XDG_RUNTIME_DIR only when that directory is itself private, and if that child cannot be used,
 * falls back to a child named with the effective uid under TMPDIR or /tmp. privateChild checks the
 * socket path length, makes the folder with owner-only permissions, then inspects whatever is
 * there with lstat, so a folder that already existed is accepted only when it passes the same
 * tests.
 */
#include "app/PrivateRuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Ties the length limit to the size of sockaddr_un's path buffer, so the build fails if they
// disagree.
static_assert (PrivateRuntimeFolder::longestSocketPathBytes + 1 == sizeof (sockaddr_un::sun_path));

namespace
{
    const char* const runtimeChildName = "tarnowell";
    const char* const temporaryChildPrefix = "tarnowell-";
    const char* const defaultTemporaryDirectory = "/tmp";
    constexpr mode_t ownerOnly = S_IRWXU;
    constexpr mode_t groupAndOthers = S_IRWXG | S_IRWXO;

    juce::String environmentVariable (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    bool isAbsolute (const juce::String& path)
    {
        return path.startsWithChar ('/');
    }

    /** Why the path is not a real folder of this user's closed to everybody else; nothing when it is. */
    std::optional<juce::String> whyNotPrivate (const std::string& path)
    {
        struct stat info {};

        // lstat rather than stat, so a symbolic link is judged as itself and not by what it points
        // at.
        if (::lstat (path.c_str(), &info) != 0)
            return juce::String ("cannot be looked at (") + juce::String (std::strerror (errno)) + ")";

        if (S_ISLNK (info.st_mode))
            return juce::String ("is a symbolic link");

        if (! S_ISDIR (info.st_mode))
            return juce::String ("is not a folder");

        if (info.st_uid != ::geteuid())
            return juce::String ("belongs to another user");

        if ((info.st_mode & groupAndOthers) != 0)
            return juce::String ("is open to other users");

        return std::nullopt;
    }

    std::string withoutTrailingSlashes (std::string path)
    {
        // Strips trailing slashes but keeps a lone "/": "/tmp//" becomes "/tmp", and the joined
        // path has one separator.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();

        return path;
    }

    /** The child folder of the parent, made if missing; refused unless it is private. */
    PrivateRuntimeFolder privateChild (const std::string& parent, const std::string& childName, size_t longestChildNameBytes)
    {
        const auto path = withoutTrailingSlashes (parent) + "/" + childName;
        PrivateRuntimeFolder result;

        // The budget covers this path, a slash and the longest child name: a 90-byte path with
        // 20-byte names needs 111 bytes and is refused.
        if (path.size() + 1 + longestChildNameBytes > PrivateRuntimeFolder::longestSocketPathBytes)
        {
            result.detail = juce::String::fromUTF8 (path.c_str()) + " is too long a path for a socket";
            return result;
        }

        // An existing one is taken as it is, if it passes; mkdir never follows a symbolic link.
        if (::mkdir (path.c_str(), ownerOnly) != 0 && errno != EEXIST)
        {
            result.detail = juce::String::fromUTF8 (path.c_str()) + " cannot be made (" + juce::String (std::strerror (errno)) + ")";
            return result;
        }

        // Checked whether mkdir made the folder or found one, since an existing entry may be a
        // link, another user's folder or open to others.
        if (const auto why = whyNotPrivate (path))
        {
            result.detail = juce::String::fromUTF8 (path.c_str()) + " " + *why;
            return result;
        }

        result.outcome = PrivateRuntimeFolder::Outcome::usable;
        result.folder = juce::File (juce::String::fromUTF8 (path.c_str()));
        return result;
    }
}

PrivateRuntimeFolder PrivateRuntimeFolder::forThisUser (size_t longestChildNameBytes)
{
    return find (environmentVariable ("XDG_RUNTIME_DIR"), environmentVariable ("TMPDIR"), longestChildNameBytes);
}

PrivateRuntimeFolder PrivateRuntimeFolder::find (const juce::String& runtimeDirectory, const juce::String& temporaryDirectory,
                                                 size_t longestChildNameBytes)
{
    if (isAbsolute (runtimeDirectory) && ! whyNotPrivate (runtimeDirectory.toStdString()).has_value())
    {
        auto inRuntime = privateChild (runtimeDirectory.toStdString(), runtimeChildName, longestChildNameBytes);

        // When the runtime child is refused its detail is dropped; only the fallback's detail
        // reaches the caller if that fails too.
        if (inRuntime.outcome == Outcome::usable)
            return inRuntime;
    }

    // An empty or relative TMPDIR falls back to /tmp.
    const auto temporary = isAbsolute (temporaryDirectory) ? temporaryDirectory : juce::String (defaultTemporaryDirectory);
    return privateChild (temporary.toStdString(), temporaryChildPrefix + std::to_string (::geteuid()), longestChildNameBytes);
}
