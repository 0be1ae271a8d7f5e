// Small file checks and writes shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/fs.h"

namespace ulmor::testing {

inline bool exists(std::string_view path) { return platform::lookup(path).has_value(); }

// The file's bytes, or the error text in angle brackets.
inline std::string contents(std::string_view path) {
    auto bytes = platform::readFile(path);
    return bytes ? *bytes : "<" + bytes.error().text() + ">";
}

// A file with its missing folders.
inline void writeWithFolders(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(platform::createDirectories(platform::parentPath(path)));
    ASSERT_TRUE(platform::writeFile(path, bytes, 0600));
}

}  // namespace ulmor::testing
