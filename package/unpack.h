// Writing the client package, a ZIP archive on disk, into a folder. The
// only place where archive content reaches the file system: plain files
// with safe names and bounded sizes, each tested before it is created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "package/write_progress.h"
#include "package/zip_reader.h"
#include "platform/fs.h"

namespace ulmor::package {

inline constexpr std::size_t kMaxPackageEntries = 20000;
inline constexpr std::uint64_t kMaxEntrySize = std::uint64_t{2} << 30;    // 2 GiB, inclusive
inline constexpr std::uint64_t kMaxPackageSize = std::uint64_t{5} << 30;  // 5 GiB, inclusive
// The copy buffer unpack hands to fillReleaseFile.
inline constexpr std::size_t kCopyBufferSize = std::size_t{1024} * 1024;

// One file of a release's tree as it was written, checked: its name ("/"
// between segments), size and CRC-32.
struct WrittenFile {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;

    bool operator==(const WrittenFile&) const = default;
};
using WrittenFiles = std::vector<WrittenFile>;

// Unpacks every entry under `destination` (created with the first file),
// with `threads` writing at once (0: defaultWriteThreads()), and leaves
// what unpacking them one by one in central-directory order would: the
// first refused entry ends the call and is the one reported; what was
// written before it stays, no file after it does. `observer`, when set,
// follows along on the calling thread; a stop request ends the call
// between two chunks with ErrorKind::Cancelled. `written`, when set,
// receives the written files in that order.
[[nodiscard]] Status unpack(std::string_view archivePath, std::string_view destination,
                            const UnpackObserver& observer = {}, std::stop_token stop = {},
                            WrittenFiles* written = nullptr, unsigned threads = 0);

// The tests on one entry before its file is created: file type, name and
// size, with `total` the running sum of declared sizes (updated).
[[nodiscard]] Status admitEntry(const ZipEntry& entry, std::uint64_t& total);

// The name part of admitEntry: what any file of a release may be called.
[[nodiscard]] Status admitName(const std::string& name);

// The permission bits unpack gives an entry's file: 0700 for what the
// package marks executable, else 0600.
[[nodiscard]] unsigned entryFileMode(const ZipEntry& entry);

// Creates `target`, which must not exist yet (its missing folders 0700),
// with `mode`: a file of a release's tree.
[[nodiscard]] Result<platform::File> createReleaseFile(std::string_view target, unsigned mode);

// Fills such a file from `data`, reading at most `limit` bytes through
// the copy's buffer, and closes it Deferred, as every file of a release is.
[[nodiscard]] Status fillReleaseFile(platform::File& file, Reader& data, std::uint64_t limit, const FileCopy& copy);

// Fills such a file from `stream`, the data of `entry`, and gives the
// file's CRC-32: the entry's, which the stream checks, or, for an entry
// that gives none, the one summed on the way.
[[nodiscard]] Result<std::uint32_t> writeEntry(Reader& stream, const ZipEntry& entry, platform::File& file,
                                               const FileCopy& copy);

}  // namespace ulmor::package
