// Listing one folder, for tools that walk a tree they are about to pack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ulmor::platform {

enum class EntryKind {
    File,
    Directory,
    Link,   // a symbolic link, junction or other reparse point; never followed
    Other,  // a device, pipe, socket or anything else that is not plain data
};

struct DirectoryEntry {
    std::string name;
    EntryKind kind = EntryKind::File;
    // Unix permission bits (07777). Windows has none: files read 0644, or
    // 0755 when the system would run them (".exe"), so a package made there
    // still starts on a POSIX host.
    unsigned mode = 0644;
};

// The entries of the folder, "." and ".." left out, in no particular order.
// Failure: "opendir PATH: message" (or the failing stat of one entry).
[[nodiscard]] Result<std::vector<DirectoryEntry>> listDirectory(std::string_view path);

}  // namespace ulmor::platform
