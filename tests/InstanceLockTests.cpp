// The lock that keeps one instance per user and session: held by one holder at a time, given up
// when its holder goes, never taken through a symbolic link.
#include "app/InstanceLock.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
    using Outcome = InstanceLock::Outcome;
}

TEST (InstanceLock, OneHolderAtATime)
{
    const testsupport::TemporaryFolder folder;
    const auto name = folder.getChildFile ("key.lock").getFullPathName();

    auto first = std::make_unique<InstanceLock> (name);
    InstanceLock second (name);
    EXPECT_FALSE (first->isHeld());

    EXPECT_EQ (first->take().outcome, Outcome::taken);
    EXPECT_TRUE (first->isHeld());
    EXPECT_EQ (first->take().outcome, Outcome::taken);   // still its own

    EXPECT_EQ (second.take().outcome, Outcome::heldByAnother);
    EXPECT_FALSE (second.isHeld());

    first.reset();
    EXPECT_EQ (second.take().outcome, Outcome::taken);
    EXPECT_TRUE (folder.getChildFile ("key.lock").existsAsFile());
}

TEST (InstanceLock, UnavailableWhereItCannotBeMadeOrIsALink)
{
    const testsupport::TemporaryFolder folder;
    const auto target = folder.getChildFile ("elsewhere");
    const auto link = folder.getChildFile ("key.lock");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    for (const auto& name : { link.getFullPathName(), folder.getChildFile ("missing/key.lock").getFullPathName() })
    {
        InstanceLock lock (name);
        const auto attempt = lock.take();
        EXPECT_EQ (attempt.outcome, Outcome::unavailable) << name;
        EXPECT_TRUE (attempt.detail.contains (name)) << attempt.detail;
        EXPECT_FALSE (lock.isHeld()) << name;
    }

    EXPECT_FALSE (target.exists());
}
