#include "cmd/ulmor-launcher/link_data.h"

#include <gtest/gtest.h>

#include "cmd/ulmor-launcher/tests/temp_dir.h"
#include "platform/fs.h"
#include "platform/system_error.h"

namespace ulmor::launcher {
namespace {

using testing::contents;
using testing::TempDir;

// Wine 8 answers FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED.
constexpr long kWineNoJunctions = 50;

#define LINK_OR_SKIP(status)                                                                          \
    do {                                                                                              \
        const Status linked_ = (status);                                                              \
        if (!linked_ && linked_.error().systemCode() == kWineNoJunctions) {                           \
            GTEST_SKIP() << "this system cannot make junctions (Wine answers ERROR_NOT_SUPPORTED)"; \
        }                                                                                             \
        ASSERT_TRUE(linked_) << linked_.error().text();                                               \
    } while (0)

TEST(LinkData, EveryReleaseReachesTheSameSharedFolder) {
    TempDir root;
    ASSERT_TRUE(platform::createDirectories(root.path(".stage-1/runtime")));
    ASSERT_TRUE(platform::createDirectories(root.path(".stage-2/runtime")));
    LINK_OR_SKIP(linkData(root.path(".stage-1/runtime"), root.path("")));
    ASSERT_TRUE(platform::writeFile(root.path(".stage-1/runtime/data/saved.txt"), "progress", 0600));
    EXPECT_EQ(contents(root.path("data/saved.txt")), "progress");

    // The junction keeps working after its release folder is renamed.
    ASSERT_TRUE(platform::rename(root.path(".stage-1/runtime"), root.path("1.0.0")));
    EXPECT_EQ(contents(root.path("1.0.0/data/saved.txt")), "progress");

    ASSERT_TRUE(linkData(root.path(".stage-2/runtime"), root.path("")));
    EXPECT_EQ(contents(root.path(".stage-2/runtime/data/saved.txt")), "progress");
    EXPECT_EQ(contents(root.path("data/saved.txt")), "progress");
}

TEST(LinkData, AnEntryNamedDataInThePackageIsNotReplaced) {
    TempDir root;
    root.write("runtime/data", "from the package");
    const Status status = linkData(root.path("runtime"), root.path(""));
    ASSERT_FALSE(status);
    EXPECT_TRUE(platform::isAlreadyExists(status.error())) << status.error().text();
    EXPECT_EQ(contents(root.path("runtime/data")), "from the package");
    EXPECT_TRUE(testing::exists(root.path("data")));
}

TEST(LinkData, AFileWhereTheSharedFolderBelongsFailsItsCreation) {
    TempDir root;
    ASSERT_TRUE(platform::createDirectories(root.path("runtime")));
    root.write("data", "not a folder");
    const Status status = linkData(root.path("runtime"), root.path(""));
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is(ErrorKind::System)) << status.error().text();
    EXPECT_FALSE(testing::exists(root.path("runtime/data")));
}

}  // namespace
}  // namespace ulmor::launcher
