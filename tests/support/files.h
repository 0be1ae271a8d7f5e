// Small file checks and writes shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/fs.h"

namespace ulmor::testing {

inline bool exists(std::string_view path) { return platform::lookup(path).has_value(); }

// The file's bytes, or the error text in angle brackets.
inline std::string contents(std::string_view path) {
    auto bytes = platform::readFile(path);
    return bytes ? *bytes : "<" + bytes.error().text() + ">";
}

// A FIFO under the name; the standard library makes none, the system's
// command does. POSIX hosts only.
inline bool makeFifo(const std::string& name) { return std::system(("mkfifo '" + name + "'").c_str()) == 0; }

// A file with its missing folders.
inline void writeWithFolders(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(platform::createDirectories(platform::parentPath(path)));
    ASSERT_TRUE(platform::writeFile(path, bytes, 0600));
}

// Every path under the folder, links not followed, with file contents.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink()) {
            out[relative] = "-> " + fs::read_symlink(it->path()).generic_string();
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            out[relative] = contents(it->path().string());
        } else {
            out[relative] = "<dir>";
        }
    }
    return out;
}

// The names in one folder, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    const auto entries = platform::listDirectory(folder);
    for (const auto& entry : entries.value()) names.push_back(entry.name);
    std::ranges::sort(names);
    return names;
}

}  // namespace ulmor::testing
