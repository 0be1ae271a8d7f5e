/*
 * Checks that linkData, given a runtime folder and an installation root, makes runtime/data lead
 * to the data folder directly under that root. The tests build their trees in a fresh TestDir,
 * call linkData and then compare what the two paths show. The failure cases put an ordinary file
 * at one end of the link and look at which step failed and what was left behind.
 */
#include "cmd/ulmor-launcher/link_data.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/system_error.h"
#include "tests/support/files.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using testing::contents;
using testing::TestDir;

// Used for the first link in a test; a later one can be a plain ASSERT_TRUE, since junctions have
// been shown to work by then.
#define LINK_OR_SKIP(status) ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(status)

TEST(LinkData, EveryReleaseReachesTheSameSharedFolder) {
    TestDir root;
    ASSERT_TRUE(platform::createDirectories(root / ".stage-1/runtime"));
    ASSERT_TRUE(platform::createDirectories(root / ".stage-2/runtime"));
    LINK_OR_SKIP(linkData(root / ".stage-1/runtime", root.path()));
    ASSERT_TRUE(platform::writeFile(root / ".stage-1/runtime/data/saved.txt", "progress", 0600));
    EXPECT_EQ(contents(root / "data/saved.txt"), "progress");

    // The junction keeps working after its release folder is renamed.
    ASSERT_TRUE(platform::rename(root / ".stage-1/runtime", root / "1.0.0"));
    EXPECT_EQ(contents(root / "1.0.0/data/saved.txt"), "progress");

    // The shared folder now exists with a file in it, so this call has to accept it and keep its
    // contents.
    ASSERT_TRUE(linkData(root / ".stage-2/runtime", root.path()));
    EXPECT_EQ(contents(root / ".stage-2/runtime/data/saved.txt"), "progress");
    EXPECT_EQ(contents(root / "data/saved.txt"), "progress");
}

TEST(LinkData, AnEntryNamedDataInThePackageIsNotReplaced) {
    TestDir root;
    testing::writeWithFolders(root / "runtime/data", "from the package");
    const Status status = linkData(root / "runtime", root.path());
    ASSERT_FALSE(status);
    EXPECT_TRUE(platform::isAlreadyExists(status.error())) << status.error().text();
    // On every system the failure is the link folder's creation.
    EXPECT_EQ(status.error().text(),
              platform::fileError("mkdir", root / "runtime/data", status.error().systemCode()).text());
    EXPECT_EQ(contents(root / "runtime/data"), "from the package");
    // The shared folder is made before the link, so it is there although the call failed.
    EXPECT_TRUE(testing::exists(root / "data"));
}

TEST(LinkData, AFileWhereTheSharedFolderBelongsFailsItsCreation) {
    TestDir root;
    ASSERT_TRUE(platform::createDirectories(root / "runtime"));
    testing::writeWithFolders(root / "data", "not a folder");
    const Status status = linkData(root / "runtime", root.path());
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is(ErrorKind::System)) << status.error().text();
    // The call stops at the shared folder and puts nothing in the runtime folder.
    EXPECT_FALSE(testing::exists(root / "runtime/data"));
}

}  // namespace
}  // namespace ulmor::launcher
