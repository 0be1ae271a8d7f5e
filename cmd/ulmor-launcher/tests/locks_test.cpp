/*
 * Exercises two file-based locks and the check of the installation path. lockInstallation locks
 * through a file beside the installation directory and deletes it on release, while acquire locks
 * update.lock inside a root and leaves it there. Both report failure as a fixed prefix followed by
 * the system's message, and isHeldElsewhere tells from the error whether another holder is the
 * cause.
 */
#include "cmd/ulmor-launcher/locks.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/system_error.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

TEST(Locks, InstallationLockIsExclusiveAndVanishesOnRelease) {
    testing::TestDir cache;
    const std::string lockDirectory = cache / "Ulmor";
    // The lock file is a sibling named after the last path component: Ulmor gives
    // .Ulmor-install.lock. The Ulmor folder itself is not created in this test, so the lock does
    // not depend on it.
    const std::string lockFile = cache / ".Ulmor-install.lock";

    auto first = lockInstallation(lockDirectory);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(platform::lookup(lockFile));

    // A second attempt while the first lock is held returns an error instead of waiting, even
    // within one process.
    auto second = lockInstallation(lockDirectory);
    ASSERT_FALSE(second);
    const std::string prefix = "Ulmor installation is busy: ";
    EXPECT_EQ(second.error().text().substr(0, prefix.size()), prefix);
    EXPECT_EQ(second.error().text(), prefix + platform::systemMessage(second.error().systemCode()));
    EXPECT_TRUE(isHeldElsewhere(second.error()));

    first->release();
    EXPECT_FALSE(platform::lookup(lockFile));
    EXPECT_TRUE(lockInstallation(lockDirectory));
}

TEST(Locks, LeftoverInstallationLockFileIsTakenAndRemoved) {
    testing::TestDir cache;
    // The mere presence of the file does not count as a lock; it has to be held by someone.
    ASSERT_TRUE(platform::writeFile(cache / ".Ulmor-install.lock", "", 0600));
    auto lock = lockInstallation(cache / "Ulmor");
    ASSERT_TRUE(lock) << lock.error().text();
    lock->release();
    EXPECT_FALSE(platform::lookup(cache / ".Ulmor-install.lock"));
}

TEST(Locks, InstallationLockInAMissingCacheDirectoryIsBusy) {
    testing::TestDir cache;
    auto lock = lockInstallation(cache / "missing/Ulmor");
    ASSERT_FALSE(lock);
    // The parent folder is absent, so the lock file cannot be created. The text starts with the
    // same "busy" prefix as a held lock, and only the system code tells the two apart.
    EXPECT_TRUE(platform::isNotFound(lock.error()));
    EXPECT_EQ(lock.error().text(), "Ulmor installation is busy: " + platform::systemMessage(lock.error().systemCode()));
    EXPECT_FALSE(isHeldElsewhere(lock.error()));  // no other launcher: no window to bring forward
}

TEST(Locks, UpdateLockIsPerRootAndStays) {
    testing::TestDir base;
    ASSERT_TRUE(platform::createDirectory(base / "a"));
    ASSERT_TRUE(platform::createDirectory(base / "b"));
    auto a = acquire(base / "a");
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_TRUE(acquire(base / "b"));  // another root runs in parallel
    auto again = acquire(base / "a");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(),
              "cannot lock Ulmor installation: " + platform::systemMessage(again.error().systemCode()));
    EXPECT_TRUE(isHeldElsewhere(again.error()));
    // An error without a system code is not taken for a held lock, even with the right prefix.
    EXPECT_FALSE(isHeldElsewhere(Error("cannot lock Ulmor installation: made up")));
    a->release();
    EXPECT_TRUE(platform::lookup(base / "a/update.lock"));  // the file stays
    // Taking the lock again with the file already present works and writes nothing into it.
    auto reopened = acquire(base / "a");
    ASSERT_TRUE(reopened);
    reopened->release();
    const auto content = platform::readFile(base / "a/update.lock");
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->empty());
}

TEST(Locks, InstallDirectoryCheck) {
    testing::TestDir base;
    ASSERT_TRUE(platform::createDirectory(base / "folder"));
    ASSERT_TRUE(platform::writeFile(base / "file", "", 0600));
    EXPECT_TRUE(checkInstallDirectory(base / "folder"));
    // A path that does not exist yet is accepted, even if its parent is missing too; what is
    // refused is an existing entry that is not a folder.
    EXPECT_TRUE(checkInstallDirectory(base / "missing"));
    EXPECT_TRUE(checkInstallDirectory(base / "missing/deeper"));
    const auto refused = checkInstallDirectory(base / "file");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "unexpected installation directory: " + (base / "file"));
}

}  // namespace
}  // namespace ulmor::launcher
