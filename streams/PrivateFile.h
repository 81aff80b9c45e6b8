#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdio>

/** A new file that only this user can read or write, opened for writing: 0600 on Linux from the
    moment it exists (not narrowed afterwards), in the user's own profile on Windows.

    Creating never opens a file that is already there: it fails (errno EEXIST) when the name
    exists, so another writer's file, or a link planted under that name, is never touched.
    The file stays when this object goes; close() it to know that everything was written.
*/
class PrivateFile
{
public:
    explicit PrivateFile (const juce::File& file);
    ~PrivateFile();

    /** False when the file could not be created (errno tells why). */
    bool isOpen() const noexcept    { return stream != nullptr; }

    bool write (const void* data, size_t numBytes);

    /** Closes the file, first waiting until its content is on the disk when asked to; true when
        everything written reached the file. */
    bool close (bool waitForDisk);

    /** Creates the folder, and any missing folder above it, for this user only (0700 on Linux);
        folders that are there already are left as they are. True when it is a folder now. */
    static bool createFolder (const juce::File& folder);

private:
    std::FILE* stream = nullptr;
    bool failed = false;   // a write fell short

    JUCE_DECLARE_NON_COPYABLE (PrivateFile)
};
