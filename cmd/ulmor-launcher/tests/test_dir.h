// A fresh folder for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/fs.h"

namespace ulmor::testing {

// Owns its folder, and copying is deleted because two owners would remove the same one.
class TestDir {
public:
    TestDir() {
        // Keeps names apart when two folders are made within one tick of the clock.
        static std::atomic<unsigned> counter{0};
        // Null when no test is running; the name then gets "x" instead.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // The name is relative, so the folder is made under the current directory.
        auto base = platform::absolutePath(std::string("ulmor-test-") + (info ? info->name() : "x") + "-" +
                                           std::to_string(stamp) + "-" + std::to_string(counter++));
        path_ = *base;
        EXPECT_TRUE(platform::createDirectories(path_, 0700));
    }
    ~TestDir() { (void)platform::removeAll(path_); }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string operator/(std::string_view name) const { return platform::joinPath({path_, name}); }

private:
    std::string path_;
};

}  // namespace ulmor::testing
