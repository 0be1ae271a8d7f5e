/*
 * Gives each object its own absolute folder, chosen at construction and then used as the base for
 * joined paths, file writes and the final recursive removal. A failure to make a folder or write a
 * file is recorded without stopping the running test.
 */
#include "tests/support/test_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>

#include "platform/fs.h"

namespace ulmor::testing {

namespace {

// The running test's name as one folder name: parameterised tests carry
// "/" in theirs.
std::string testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? info->name() : "x";
    for (char& c : name) {
        // "Case/3" becomes "Case_3". The cast matters because isalnum is undefined for negative
        // char values.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    }
    return name;
}

}  // namespace

TestDir::TestDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter separates folders made by one test within the same clock tick.
    auto base = platform::absolutePath("ulmor-test-" + testName() + "-" + std::to_string(stamp) + "-" +
                                       std::to_string(counter++));
    path_ = *base;
    EXPECT_TRUE(platform::createDirectories(path_, 0700));
}

TestDir::~TestDir() { (void)platform::removeAll(path_); }

std::string TestDir::operator/(std::string_view name) const { return platform::joinPath({path_, name}); }

std::string TestDir::write(std::string_view name, std::string_view content) const {
    const std::string target = *this / name;
    EXPECT_TRUE(platform::createDirectories(platform::parentPath(target), 0700));
    EXPECT_TRUE(platform::writeFile(target, content, 0644));
    return target;
}

}  // namespace ulmor::testing
