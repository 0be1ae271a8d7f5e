// Writing the client package, a ZIP archive on disk, into a folder. The
// only place where archive content reaches the file system: plain files
// with safe names and bounded sizes, each tested before it is created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "package/zip_reader.h"

namespace ulmor::package {

inline constexpr std::size_t kMaxPackageEntries = 20000;
inline constexpr std::uint64_t kMaxEntrySize = std::uint64_t{2} << 30;    // 2 GiB, inclusive
inline constexpr std::uint64_t kMaxPackageSize = std::uint64_t{5} << 30;  // 5 GiB, inclusive

struct UnpackProgress {
    std::size_t entriesDone = 0, entriesTotal = 0;
    std::uint64_t bytesWritten = 0, bytesTotal = 0;  // declared sizes of the entries
};
// Called at most a few times per second and once at the end, never per byte.
using UnpackObserver = std::function<void(const UnpackProgress&)>;

// Unpacks every entry, in central-directory order, under `destination`
// (created with the first file). The first refused entry ends the call;
// what was written before it stays. `observer`, when set, follows along.
[[nodiscard]] Status unpack(std::string_view archivePath, std::string_view destination,
                            const UnpackObserver& observer = {});

// The tests on one entry before its file is created: file type, name and
// size, with `total` the running sum of declared sizes (updated).
[[nodiscard]] Status admitEntry(const ZipEntry& entry, std::uint64_t& total);

}  // namespace ulmor::package
