#include "streams/PrivateTemporaryFolder.h"

#include "streams/PrivateFile.h"

#include <cerrno>
#include <cstdlib>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <csignal>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    const juce::String runFolderPrefix = "run-";

#if JUCE_WINDOWS
    const juce::String userFolderName = "Tarnowell";

    /** %TEMP% is in the user's profile, which only the user can read. */
    bool isPrivateFolderOfThisUser (const juce::File& folder)    { return folder.isDirectory() && ! folder.isSymbolicLink(); }

    int thisProcessId()    { return (int) ::GetCurrentProcessId(); }

    bool processExists (int processId)
    {
        const auto process = ::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) processId);

        if (process == nullptr)
            return ::GetLastError() != ERROR_INVALID_PARAMETER;   // there, but not ours to look at

        DWORD exitCode = 0;
        const bool running = ::GetExitCodeProcess (process, &exitCode) != 0 && exitCode == STILL_ACTIVE;
        ::CloseHandle (process);
        return running;
    }
#else
    const juce::String userFolderName = "tarnowell-" + juce::String ((juce::int64) ::getuid());
    constexpr mode_t groupAndOtherBits = 0077;
    constexpr mode_t privateFolderMode = 0700;

    /** A real folder (lstat: not a link to one) owned by this user, and private to it: one left
        open to others by someone else's hand is narrowed. */
    bool isPrivateFolderOfThisUser (const juce::File& folder)
    {
        struct stat info {};
        const auto path = folder.getFullPathName().toRawUTF8();

        if (::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
            return false;

        return (info.st_mode & groupAndOtherBits) == 0 || ::chmod (path, privateFolderMode) == 0;
    }

    int thisProcessId()    { return (int) ::getpid(); }

    /** Signal 0 only asks whether the process is there; EPERM: there, but another user's. */
    bool processExists (int processId)
    {
        return ::kill ((pid_t) processId, 0) == 0 || errno == EPERM;
    }
#endif

    /** The process id in a run folder's name; 0 for any other name. */
    int processIdInName (const juce::String& name)
    {
        const auto digits = name.fromFirstOccurrenceOf (runFolderPrefix, false, false);

        if (! name.startsWith (runFolderPrefix) || digits.isEmpty() || ! digits.containsOnly ("0123456789")
             || digits.length() > 9)
            return 0;

        return digits.getIntValue();
    }

    /** Removes a folder with everything in it; a link goes, not what it points to. */
    void removeWithContent (const juce::File& entry)
    {
        if (entry != juce::File())
            entry.deleteRecursively (false);
    }
}

PrivateTemporaryFolder::PrivateTemporaryFolder (const juce::File& parent)
    : processId (thisProcessId())
{
    const auto userFolder = userFolderIn (parent);

    if (userFolder == juce::File())
        return;

    removeLeftovers (userFolder);

    const auto candidate = userFolder.getChildFile (runFolderPrefix + juce::String (processId));

    // Only a folder of an earlier process that had this id can be there: its content is left over.
    removeWithContent (candidate);

    if (PrivateFile::createFolder (candidate) && isPrivateFolderOfThisUser (candidate))
        folder = candidate;
}

PrivateTemporaryFolder::~PrivateTemporaryFolder()
{
    if (folder != juce::File())
        removeWithContent (folder);
}

juce::File PrivateTemporaryFolder::ofThisProcess()
{
    // Never deleted: a decoder left running at exit may still ask for the folder. Its folder on
    // the disk goes at exit all the same.
    static const auto* const thisProcess
        = new PrivateTemporaryFolder (juce::File::getSpecialLocation (juce::File::tempDirectory));
    static const int removalAtExit = std::atexit ([] { removeWithContent (thisProcess->getFile()); });
    juce::ignoreUnused (removalAtExit);

    return thisProcess->getFile();
}

juce::File PrivateTemporaryFolder::userFolderIn (const juce::File& parent)
{
    const auto userFolder = parent.getChildFile (userFolderName);

    PrivateFile::createFolder (userFolder);

    return isPrivateFolderOfThisUser (userFolder) ? userFolder : juce::File();
}

bool PrivateTemporaryFolder::isRunning (int id)
{
    return id > 0 && processExists (id);
}

void PrivateTemporaryFolder::removeLeftovers (const juce::File& userFolder) const
{
    for (const auto& entry : juce::RangedDirectoryIterator (userFolder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto id = processIdInName (entry.getFile().getFileName());

        if (id != 0 && id != processId && ! isRunning (id))
            removeWithContent (entry.getFile());
    }
}
