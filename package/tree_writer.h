// Writing the files of a release's tree on several threads, with the
// outcome that writing them one by one in order would have. Files are
// created in order on the calling thread, so names that meet (one name
// twice, a file where a folder must go) fail where they would one by one;
// their bytes are copied by a fixed pool of workers, each with one copy
// buffer, never more than a few files ahead of the slowest. The fault
// reported is the first in order, and the files begun after it are removed,
// so the tree holds what the one-by-one writing would have left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.h"
#include "package/write_progress.h"
#include "platform/fs.h"

namespace ulmor::package {

// The most threads a tree is written with: beyond them the disk, not
// inflating, sets the pace.
inline constexpr unsigned kMaxWriteThreads = 8;

// One per core, at most kMaxWriteThreads.
[[nodiscard]] unsigned defaultWriteThreads();

struct TreeWork {
    std::size_t count = 0;
    // Creates file `index`, with its missing folders; on the calling thread,
    // in order, each only after every file before it was created.
    std::function<Result<platform::File>(std::size_t index)> create;
    // Fills file `index` and closes it; on a worker. Gives the written
    // file's CRC-32.
    std::function<Result<std::uint32_t>(std::size_t index, platform::File& file, const FileCopy& copy)> fill;
};

struct TreeOutcome {
    Status status;                    // the first fault in order
    std::vector<std::uint32_t> crcs;  // of the files before it: all of them when there is none
};

// Writes the `work.count` files with `threads` workers (0: the default).
// `report` counts bytes and files as they are written; it is polled on the
// calling thread, which stays there until every worker has ended.
[[nodiscard]] TreeOutcome writeTree(const TreeWork& work, ProgressReport& report, unsigned threads);

}  // namespace ulmor::package
