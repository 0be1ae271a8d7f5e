// Windows only: what the system cannot take beyond MAX_PATH ends in a clear
// error naming the path.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/fs.h"
#include "platform/junction.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {
namespace {

class LongPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (win32::longPathsEnabled()) GTEST_SKIP() << "long paths are enabled on this system";
        // Tells apart the directories of tests in one process, even if two of them read the same
        // clock value.
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = *absolutePath("ulmor-long-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        // About 300 characters, as under a long profile path.
        deep_ = joinPath({root_, std::string(100, 'a'), std::string(100, 'b'), std::string(300 - root_.size(), 'c')});
        ASSERT_TRUE(createDirectories(deep_));
    }
    void TearDown() override { (void)removeAll(root_); }

    std::string root_;
    // Its names add up to 500 characters before separators, whatever root_ measures: 80 + 100 +
    // 100 + 220 for a root_ of 80. A root_ above 300 would make the unsigned subtraction wrap.
    std::string deep_;
};

TEST_F(LongPathTest, AClientBeyondTheLimitIsRefusedNotStarted) {
    const std::string client = joinPath({deep_, "Ulmor.exe"});
    // The file has to exist, so that the refusal below is about the length of its path and not a
    // missing program.
    ASSERT_TRUE(writeFile(client, "MZ", 0700));
    const Status started = startDetached(client, deep_);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().systemCode(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(started.error().text(), "fork/exec " + client + ": " + systemMessage(ERROR_FILENAME_EXCED_RANGE));
}

// The link's own path leaves out the long directories, so the error must name the target. The
// lookup at the end shows that no half-made link stays behind.
TEST_F(LongPathTest, AJunctionTargetBeyondTheLimitIsRefusedBeforeTheLinkIsMade) {
    const std::string target = joinPath({deep_, "data"});
    const std::string link = joinPath({root_, "data"});
    const Status made = createJunction(link, target);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), "junction " + target + ": " + systemMessage(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_FALSE(lookup(link));
}

}  // namespace
}  // namespace ulmor::platform
#endif
