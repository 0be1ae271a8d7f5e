// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace ulmor::launcher::testing {

class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = (std::filesystem::temp_directory_path() /
                 ("ulmor-test-" + std::to_string(stamp) + "-" + std::to_string(counter++)))
                    .string();
        std::filesystem::create_directories(root_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { (void)platform::removeAll(root_); }

    // The folder itself, or a path inside it ("/" between elements).
    [[nodiscard]] std::string path(std::string_view inside = {}) const { return platform::joinPath({root_, inside}); }

    // A file with its missing folders.
    void write(std::string_view inside, std::string_view bytes) const {
        ASSERT_TRUE(platform::createDirectories(platform::parentPath(path(inside))));
        ASSERT_TRUE(platform::writeFile(path(inside), bytes, 0600));
    }

private:
    std::string root_;
};

inline bool exists(std::string_view path) { return platform::lookup(path).has_value(); }

inline std::string contents(std::string_view path) {
    auto bytes = platform::readFile(path);
    return bytes ? *bytes : "<" + bytes.error().text() + ">";
}

}  // namespace ulmor::launcher::testing
