// Files and folders that only this user can read: made so from the moment they exist, never
// through a name that is already there, and a folder of each run's own whose leftovers go at the
// next start while the folders of runs still going stay.
#include "streams/PrivateFile.h"
#include "streams/PrivateTemporaryFolder.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    /** The permission bits of what is at the path (not following a link); -1 when nothing is. */
    int modeOf (const juce::File& file)
    {
        struct stat info {};
        // The 07777 mask keeps the permission bits with setuid, setgid and sticky, and drops the
        // file-type bits so that 0600 compares directly.
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }

    /** Leaves nothing masked while it lives: a file or folder shows the mode it was created with. */
    struct UnmaskedModes
    {
        // umask returns the old mask while setting 0, and the destructor puts the old one back so
        // later tests see the usual mask. With the mask at 0, a mode of 0600 or 0700 seen
        // afterwards is what the code under test asked for, not what a mask trimmed.
        UnmaskedModes() : previous (::umask (0)) {}
        ~UnmaskedModes()    { ::umask (previous); }

        const mode_t previous;
    };

    /** The id of a process that has ended (and been waited for): nothing runs under it now. */
    int idOfAnEndedProcess()
    {
        // The parent waits for the child, so it is reaped and its id names no running process, as
        // an ended run's folder name does.
        const auto child = ::fork();

        if (child == 0)
            ::_exit (0);

        int status = 0;
        ::waitpid (child, &status, 0);
        return (int) child;
    }

    bool makeLink (const juce::File& link, const juce::File& target)
    {
        return ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
    }

    // The per-user folder name ends in the real user id, and the run folder's name ends in this
    // process's id.
    const juce::String userFolderName = "tarnowell-" + juce::String ((int) ::getuid());
    const juce::String thisRunName = "run-" + juce::String ((int) ::getpid());
}

// Creation must be exclusive: a regular file or a link already at the name makes it fail with
// EEXIST and leaves what is there untouched.
TEST (PrivateFile, IsCreatedForTheUserAloneAndNeverThroughATakenName)
{
    testsupport::TemporaryFolder folder;
    const auto elsewhere = folder.getChildFile ("elsewhere");

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        bool created;
    };

    // The link's target does not exist, so finding it still missing afterwards shows nothing was
    // created through the link.
    const Case cases[] = {
        { "a new name", [] (const juce::File&) {}, true },
        { "a name taken by a file", [] (const juce::File& f) { f.replaceWithText ("someone's"); }, false },
        { "a name taken by a link", [&] (const juce::File& f) { makeLink (f, elsewhere); }, false },
    };

    for (const auto& c : cases)
    {
        // Each case gets its own file, named from its description with hyphens for spaces, e.g.
        // "a-name-taken-by-a-file".
        const auto file = folder.getChildFile (juce::String (c.what).replaceCharacter (' ', '-'));
        c.make (file);
        // Set after make, so a file taken beforehand is created under the usual mask and only
        // PrivateFile's own creation runs unmasked.
        const UnmaskedModes unmasked;

        PrivateFile created (file);
        ASSERT_EQ (created.isOpen(), c.created) << c.what;

        if (! c.created)
        {
            EXPECT_EQ (errno, EEXIST) << c.what;
            EXPECT_FALSE (elsewhere.exists()) << c.what << ": nothing is made where a link points";
            continue;
        }

        // Checked before any write, so the file was private from the moment it was created and not
        // made so later.
        EXPECT_EQ (modeOf (file), 0600) << c.what << ": as created, before anything is written";
        EXPECT_TRUE (created.write ("segment", 7)) << c.what;
        EXPECT_TRUE (created.close (true)) << c.what;
        EXPECT_EQ (file.loadFileAsString(), "segment") << c.what;
    }

    // The file that held the name keeps the content it had.
    EXPECT_EQ (folder.getChildFile ("a-name-taken-by-a-file").loadFileAsString(), "someone's");
}

// createFolder makes every missing level at 0700 and returns true for a folder already there
// without changing its mode. Below a regular file it fails.
TEST (PrivateFile, MakesTheMissingFoldersForTheUserAlone)
{
    testsupport::TemporaryFolder folder;
    const auto outer = folder.getChildFile ("outer");
    const auto inner = outer.getChildFile ("inner");
    const auto there = folder.getChildFile ("there");
    ASSERT_TRUE (there.createDirectory());
    ::chmod (there.getFullPathName().toRawUTF8(), 0755);

    {
        const UnmaskedModes unmasked;
        ASSERT_TRUE (PrivateFile::createFolder (inner));
        ASSERT_TRUE (PrivateFile::createFolder (there));
    }

    EXPECT_EQ (modeOf (outer), 0700);
    EXPECT_EQ (modeOf (inner), 0700);
    EXPECT_EQ (modeOf (there), 0755) << "a folder that was there is left as it is";

    const auto aFile = folder.getChildFile ("a file");
    aFile.replaceWithText ("x");
    EXPECT_FALSE (PrivateFile::createFolder (aFile.getChildFile ("below")));
}

// The constructor makes the per-user folder and this run's folder inside it, both 0700. Leaving
// the scope removes the run folder with its contents but keeps the per-user folder.
TEST (PrivateTemporaryFolder, IsTheRunsOwnAndGoesWithIt)
{
    testsupport::TemporaryFolder parent;
    const auto userFolder = parent.getChildFile (userFolderName);
    const auto runFolder = userFolder.getChildFile (thisRunName);

    {
        const UnmaskedModes unmasked;
        const PrivateTemporaryFolder temporary (parent.getFile());

        ASSERT_EQ (temporary.getFile(), runFolder);
        EXPECT_EQ (modeOf (userFolder), 0700);
        EXPECT_EQ (modeOf (runFolder), 0700);
        EXPECT_TRUE (runFolder.getChildFile ("dash_seg_1.mp4").replaceWithText ("left by a decoder"));
    }

    EXPECT_FALSE (runFolder.exists()) << "removed with what was left in it";
    EXPECT_TRUE (userFolder.isDirectory());
}

// Fills a per-user folder with every kind of entry and constructs one temporary folder over it.
// Only entries named as runs whose process has ended go, and a link among them is removed as a
// link.
TEST (PrivateTemporaryFolder, RemovesWhatEndedRunsLeftAndNothingElse)
{
    testsupport::TemporaryFolder parent;
    const auto userFolder = parent.getChildFile (userFolderName);
    const auto outside = parent.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.getChildFile ("keep").replaceWithText ("not the program's"));

    const auto endedRun = userFolder.getChildFile ("run-" + juce::String (idOfAnEndedProcess()));
    // The parent of this test process is still running, so its id stands for a run still going.
    const auto runningRun = userFolder.getChildFile ("run-" + juce::String ((int) ::getppid()));
    // A second ended id, so that the link gets a name of its own beside the ended folder.
    const auto linkOfAnEndedRun = userFolder.getChildFile ("run-" + juce::String (idOfAnEndedProcess()));

    struct Case { const char* what; juce::File entry; bool stays; };
    const Case cases[] = {
        { "a folder of an ended run", endedRun, false },
        { "a link named as an ended run's folder", linkOfAnEndedRun, false },
        { "a folder of a run still going", runningRun, true },
        { "a name that is no run's", userFolder.getChildFile ("run-12x"), true },
        { "a file of another name", userFolder.getChildFile ("notes.txt"), true },
    };

    for (const auto& made : { endedRun, runningRun, userFolder.getChildFile ("run-12x") })
        ASSERT_TRUE (made.createDirectory());

    ASSERT_TRUE (endedRun.getChildFile ("dash_seg_7.mp4").replaceWithText ("64 MB, say"));
    ASSERT_TRUE (runningRun.getChildFile ("dash_seg_8.mp4").replaceWithText ("being decoded"));
    ASSERT_TRUE (userFolder.getChildFile ("notes.txt").replaceWithText ("x"));
    ASSERT_TRUE (makeLink (linkOfAnEndedRun, outside));

    const PrivateTemporaryFolder temporary (parent.getFile());
    ASSERT_NE (temporary.getFile(), juce::File());

    // modeOf uses lstat, so a link is seen as itself whatever it points to.
    for (const auto& c : cases)
        EXPECT_EQ (modeOf (c.entry) != -1, c.stays) << c.what;

    EXPECT_TRUE (runningRun.getChildFile ("dash_seg_8.mp4").existsAsFile());
    // Removing the link removed only the link: the folder it pointed to keeps its file.
    EXPECT_EQ (outside.getChildFile ("keep").loadFileAsString(), "not the program's") << "a link is not followed";
}

// Only a real directory is accepted at the per-user name. A link there yields an empty File and
// nothing is made where it points. A real folder of the user's own with mode 0777 is accepted and
// narrowed to 0700.
TEST (PrivateTemporaryFolder, UsesOnlyARealFolderOfTheUsersOwn)
{
    testsupport::TemporaryFolder parent;
    const auto userFolder = parent.getChildFile (userFolderName);
    const auto elsewhere = parent.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());

    ASSERT_TRUE (makeLink (userFolder, elsewhere));
    EXPECT_EQ (PrivateTemporaryFolder (parent.getFile()).getFile(), juce::File()) << "a link in the folder's place";
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    ASSERT_TRUE (userFolder.deleteFile() && userFolder.createDirectory());
    ::chmod (userFolder.getFullPathName().toRawUTF8(), 0777);
    EXPECT_NE (PrivateTemporaryFolder (parent.getFile()).getFile(), juce::File()) << "a folder of the user's own";
    EXPECT_EQ (modeOf (userFolder), 0700) << "left open to others, it is made private";
}

TEST (PrivateTemporaryFolder, OfThisProcessIsInTheSystemsTemporaryFolder)
{
    testsupport::TemporaryFolder parent;
    // Points TMPDIR at a scratch folder for this scope, so ofThisProcess builds the per-user and
    // run folders there.
    const testsupport::ScopedEnvironmentVariable temporaryFolder ("TMPDIR", parent.getFile().getFullPathName());

    const auto folder = PrivateTemporaryFolder::ofThisProcess();

    EXPECT_EQ (folder, parent.getChildFile (userFolderName).getChildFile (thisRunName));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (PrivateTemporaryFolder::ofThisProcess(), folder) << "one folder for the whole run";
}

// Needs root to chown. A per-user folder owned by another user yields an empty File, and nothing
// is created inside it.
TEST (PrivateTemporaryFolder, LeavesAnotherUsersFolderAlone)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only the superuser can make a folder of another user's to try this with";

    constexpr uid_t anotherUser = 65534;   // "nobody"
    testsupport::TemporaryFolder parent;
    const auto userFolder = parent.getChildFile (userFolderName);
    ASSERT_TRUE (userFolder.createDirectory());
    ASSERT_EQ (::chown (userFolder.getFullPathName().toRawUTF8(), anotherUser, anotherUser), 0);

    EXPECT_EQ (PrivateTemporaryFolder (parent.getFile()).getFile(), juce::File());
    EXPECT_EQ (userFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
