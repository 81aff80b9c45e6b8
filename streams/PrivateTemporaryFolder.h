#pragma once

#include <juce_core/juce_core.h>

/** A folder of this process's own for temporary files (the segments a DASH stream is decoded
    from), which only this user can read:

        <temporary folder>/tarnowell-<user id>/run-<process id>      (Linux: both 0700)
        %TEMP%\Tarnowell\run-<process id>                            (Windows: in the user's profile)

    The user's folder is used only when it is a real folder (not a link) owned by this user;
    it is made private if it was not. A run's folder is removed when the run ends; the folders
    of earlier runs whose process is gone (a crash, a kill) are removed when the next one is
    made. The folder of a run that is still going is never touched.
*/
class PrivateTemporaryFolder
{
public:
    /** Makes this process's folder in the parent, after removing earlier runs' leftovers there. */
    explicit PrivateTemporaryFolder (const juce::File& parent);

    /** Removes the folder with whatever is left in it. */
    ~PrivateTemporaryFolder();

    /** The folder; juce::File() when it could not be made safely. */
    const juce::File& getFile() const noexcept    { return folder; }

    /** The program's one folder, in the system's temporary folder: made at the first call (at
        start), removed when the program exits. juce::File() when it could not be made.
        [any thread] */
    static juce::File ofThisProcess();

    /** The user's folder in the parent, made if it is missing; juce::File() when what is there
        is not a private folder of this user's and cannot be made one. */
    static juce::File userFolderIn (const juce::File& parent);

    /** True while a process of this id exists. */
    static bool isRunning (int processId);

private:
    void removeLeftovers (const juce::File& userFolder) const;

    const int processId;
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (PrivateTemporaryFolder)
};
