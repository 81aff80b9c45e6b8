#include "streams/PrivateFile.h"

#include <cerrno>

#if JUCE_WINDOWS
 #include <fcntl.h>
 #include <io.h>
 #include <sys/stat.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
#if JUCE_WINDOWS
    /** Opens a new file for writing; fails (errno EEXIST) when the name exists. fopen's "x" is
        left alone here: msvcrt, the C library MinGW links against, does not document it (only
        the newer UCRT does). The temporary and application data folders are in the user's
        profile, which only the user can read. */
    int createExclusively (const juce::File& file)
    {
        return ::_wopen (file.getFullPathName().toWideCharPointer(),
                         _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    }

    std::FILE* streamOf (int fd)    { return ::_fdopen (fd, "wb"); }
    void closeDescriptor (int fd)   { ::_close (fd); }
    bool syncToDisk (std::FILE* stream)    { return ::_commit (::_fileno (stream)) == 0; }
    bool makeFolder (const juce::File& folder)    { return folder.createDirectory().wasOk(); }
#else
    constexpr mode_t privateFileMode = 0600;     // read and write, by the owner only
    constexpr mode_t privateFolderMode = 0700;   // list, enter and change, by the owner only

    /** Opens a new file for writing; fails (errno EEXIST) when the name exists, or is a link. */
    int createExclusively (const juce::File& file)
    {
        return ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, privateFileMode);
    }

    std::FILE* streamOf (int fd)    { return ::fdopen (fd, "wb"); }
    void closeDescriptor (int fd)   { ::close (fd); }
    bool syncToDisk (std::FILE* stream)    { return ::fsync (::fileno (stream)) == 0; }

    bool makeFolder (const juce::File& folder)
    {
        return ::mkdir (folder.getFullPathName().toRawUTF8(), privateFolderMode) == 0 || errno == EEXIST;
    }
#endif
}

PrivateFile::PrivateFile (const juce::File& file)
{
    const int fd = createExclusively (file);

    if (fd < 0)
        return;

    stream = streamOf (fd);

    if (stream == nullptr)
        closeDescriptor (fd);
}

PrivateFile::~PrivateFile()
{
    close (false);
}

bool PrivateFile::write (const void* data, size_t numBytes)
{
    if (stream == nullptr || std::fwrite (data, 1, numBytes, stream) != numBytes)
        failed = true;

    return ! failed;
}

bool PrivateFile::close (bool waitForDisk)
{
    if (stream == nullptr)
        return false;

    bool ok = ! failed && std::fflush (stream) == 0;

    if (ok && waitForDisk)
        ok = syncToDisk (stream);

    ok = (std::fclose (stream) == 0) && ok;
    stream = nullptr;
    return ok;
}

bool PrivateFile::createFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    const auto parent = folder.getParentDirectory();

    if (parent == folder || ! createFolder (parent))
        return false;

    return makeFolder (folder) && folder.isDirectory();
}
