// Where this user's instance lock and hand-over socket live: the runtime folder when it is this
// user's alone, else a folder in the temporary directory that is refused unless it is too.
#include "app/PrivateRuntimeFolder.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using Outcome = PrivateRuntimeFolder::Outcome;

    constexpr size_t childNameBytes = 23;      // "<16 hex digits>.socket"
    constexpr uid_t anotherUser = 65534;       // "nobody"
    constexpr mode_t ownerOnly = 0700;
    constexpr mode_t openToOthers = 0755;
    constexpr mode_t groupWritable = 0770;

    std::string pathOf (const juce::File& file)    { return file.getFullPathName().toStdString(); }

    // Permission bits of the entry itself, with links not followed; 0 when nothing is at the path.
    mode_t modeOf (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (pathOf (file).c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    /** A folder with this mode (and owner, when given). */
    juce::File makeFolder (const juce::File& folder, mode_t mode, std::optional<uid_t> owner = std::nullopt)
    {
        // chmod after creating sets the exact mode whatever the umask. lchown changes only the
        // owner, since a group of -1 leaves the group as it is.
        folder.createDirectory();
        ::chmod (pathOf (folder).c_str(), mode);

        if (owner.has_value())
        {
            EXPECT_EQ (::lchown (pathOf (folder).c_str(), *owner, (gid_t) -1), 0);
        }

        return folder;
    }

    juce::File makeSymlinkTo (const juce::File& target, const juce::File& link)
    {
        EXPECT_EQ (::symlink (pathOf (target).c_str(), pathOf (link).c_str()), 0);
        return link;
    }

    /** False, said on stdout, for a case that needs another user when this is not root (only
        root can give a folder to another user). */
    bool canRun (const char* what, bool needsAnotherUser)
    {
        // Prints a skip line and lets the loop go on to the next case; GTEST_SKIP here would end
        // the whole test and drop every other case with it.
        if (! needsAnotherUser || ::geteuid() == 0)
            return true;

        std::cout << "[  SKIPPED ] " << what << ": only root can give a folder to another user" << std::endl;
        return false;
    }

    /** A folder everybody may make things in, like /tmp. */
    juce::File sharedTemporaryFolder (const testsupport::TemporaryFolder& scratch)
    {
        // Mode 01777 as on /tmp: writable by all with the sticky bit, so the per-user folder sits
        // where anybody could have made things.
        constexpr mode_t stickyForEverybody = 01777;
        return makeFolder (scratch.getChildFile ("tmp"), stickyForEverybody);
    }
}

// The runtime folder is used only when it is an absolute path to a real folder, not a link, owned
// by this user, mode 0700 and short enough for a socket path; the result is then the program's
// child folder inside it. Otherwise the result falls back to the per-user folder in the temporary
// directory. Either way it must be usable, existing and 0700.
TEST (PrivateRuntimeFolder, TheRuntimeFolderWhenItIsThisUsersAloneElseTheTemporaryOne)
{
    struct Case
    {
        const char* what;
        std::function<juce::String (const juce::File& scratch)> runtimeDirectory;
        bool usesRuntime;
        bool needsAnotherUser;
    };

    const Case cases[] = {
        { "a private runtime folder", [] (const auto& s) { return makeFolder (s.getChildFile ("run"), ownerOnly).getFullPathName(); }, true, false },
        { "unset", [] (const auto&) { return juce::String(); }, false, false },
        { "a relative path", [] (const auto&) { return juce::String ("run/user"); }, false, false },
        { "missing", [] (const auto& s) { return s.getChildFile ("missing").getFullPathName(); }, false, false },
        { "open to others", [] (const auto& s) { return makeFolder (s.getChildFile ("run"), openToOthers).getFullPathName(); }, false, false },
        { "group-writable", [] (const auto& s) { return makeFolder (s.getChildFile ("run"), groupWritable).getFullPathName(); }, false, false },
        { "a symbolic link to a private folder",
          [] (const auto& s) { return makeSymlinkTo (makeFolder (s.getChildFile ("run"), ownerOnly), s.getChildFile ("link")).getFullPathName(); },
          false, false },
        { "a file", [] (const auto& s) { s.getChildFile ("file").replaceWithText ("x"); return s.getChildFile ("file").getFullPathName(); }, false, false },
        { "another user's", [] (const auto& s) { return makeFolder (s.getChildFile ("run"), ownerOnly, anotherUser).getFullPathName(); }, false, true },
        { "too deep for a socket's address",
          [] (const auto& s) { return makeFolder (s.getChildFile (juce::String::repeatedString ("d", 100)), ownerOnly).getFullPathName(); },
          false, false },
    };

    for (const auto& c : cases)
    {
        if (! canRun (c.what, c.needsAnotherUser))
            continue;

        // A fresh scratch folder per case, since several cases make a folder of the same "run"
        // name.
        const testsupport::TemporaryFolder scratch;
        const auto temporary = sharedTemporaryFolder (scratch);
        const auto runtime = c.runtimeDirectory (scratch.getFile());

        const auto found = PrivateRuntimeFolder::find (runtime, temporary.getFullPathName(), childNameBytes);

        // The expected folder is either the program's child of the runtime folder, or the per-user
        // name carrying the effective uid in the temporary directory.
        const auto expected = c.usesRuntime ? juce::File (runtime).getChildFile ("tarnowell")
                                            : temporary.getChildFile ("tarnowell-" + juce::String ((int) ::geteuid()));
        ASSERT_EQ (found.outcome, Outcome::usable) << c.what << ": " << found.detail;
        EXPECT_EQ (found.folder, expected) << c.what;
        EXPECT_TRUE (found.folder.isDirectory()) << c.what;
        EXPECT_EQ (modeOf (found.folder), ownerOnly) << c.what;
    }
}

// The runtime path is empty, so the per-user folder in the temporary directory is the only
// candidate. When that name is taken by another user's folder, a folder open to others, a link or
// a file, find refuses, names the path and the reason in its detail, and changes no mode.
TEST (PrivateRuntimeFolder, ATemporaryFolderThatIsNotThisUsersAloneIsRefusedAndLeftAsItIs)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& folder, const juce::File& scratch)> make;
        const char* why;
        bool needsAnotherUser;
    };

    const Case cases[] = {
        { "another user's", [] (const auto& f, const auto&) { makeFolder (f, ownerOnly, anotherUser); }, "belongs to another user", true },
        { "open to others", [] (const auto& f, const auto&) { makeFolder (f, openToOthers); }, "is open to other users", false },
        { "a symbolic link to a private folder",
          [] (const auto& f, const auto& s) { makeSymlinkTo (makeFolder (s.getChildFile ("elsewhere"), ownerOnly), f); },
          "is a symbolic link", false },
        { "a file", [] (const auto& f, const auto&) { f.replaceWithText ("x"); }, "is not a folder", false },
    };

    for (const auto& c : cases)
    {
        if (! canRun (c.what, c.needsAnotherUser))
            continue;

        const testsupport::TemporaryFolder scratch;
        const auto temporary = sharedTemporaryFolder (scratch);
        const auto squatted = temporary.getChildFile ("tarnowell-" + juce::String ((int) ::geteuid()));
        c.make (squatted, scratch.getFile());
        // Recorded so the test can show that find leaves the mode of what sits at the name as it
        // was.
        const auto modeBefore = modeOf (squatted);

        const auto found = PrivateRuntimeFolder::find ({}, temporary.getFullPathName(), childNameBytes);

        EXPECT_EQ (found.outcome, Outcome::refused) << c.what;
        EXPECT_TRUE (found.detail.contains (squatted.getFullPathName()) && found.detail.contains (c.why))
            << c.what << ": " << found.detail;
        EXPECT_EQ (modeOf (squatted), modeBefore) << c.what;
    }
}

// With TMPDIR empty or relative, /tmp is used. The real /tmp may already hold a folder of that
// name that this test cannot control, so either a usable folder there or a refusal naming that
// path passes.
TEST (PrivateRuntimeFolder, TheTemporaryFolderIsTmpWhenTmpdirIsUnsetOrRelative)
{
    const auto inTmp = "/tmp/tarnowell-" + juce::String ((int) ::geteuid());

    for (const auto* temporary : { "", "tmp" })
    {
        const auto found = PrivateRuntimeFolder::find ({}, temporary, childNameBytes);
        EXPECT_TRUE (found.outcome == Outcome::usable ? found.folder == juce::File (inTmp) : found.detail.startsWith (inTmp))
            << '"' << temporary << "\": " << found.folder.getFullPathName() << found.detail;
    }
}
