// The delta of one file: how a patch package of the delta kind rebuilds a
// new file from byte ranges of the old release's files and new bytes.
//
// A delta package is a patch package (see patch_index.h) whose index has the
// schema kDeltaSchema and two additions: "sources", the old release's files
// the deltas read from, each with its size; and files whose "from" is
// "delta", whose "source" names an entry under kPatchFilesFolder holding the
// file's delta stream. It is published as releases/V/delta-from-OLD.zip, a
// name launchers that know only per-file patches never look up.
//
// A delta stream is a sequence of operations, each one producing at least
// one byte of the new file, in order, until the entry ends:
//
//   'C' u32 source  u64 offset  u64 length   copy length bytes of old file
//                                            sources[source] from offset
//   'N' u64 length  <length bytes>           new bytes, as they are
//
// all integers little-endian. The entry is deflated like every entry of the
// package, so new bytes travel compressed. A stream is refused, before the
// bytes of the faulty operation are produced, when an operation is of an
// unknown kind, is cut short, is empty, names no listed source, reaches past
// its source's declared size, or would make the file longer than its size in
// the index. The file's size and SHA-256 are checked as it is written, like
// any file of a patch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/stream.h"
#include "platform/fs.h"

namespace ulmor::package {

inline constexpr char kDeltaCopy = 'C';
inline constexpr char kDeltaNew = 'N';
inline constexpr std::size_t kDeltaCopySize = 1 + 4 + 8 + 8;
inline constexpr std::size_t kDeltaNewSize = 1 + 8;

// An old file a delta reads from, with its size in the old release.
struct DeltaSource {
    std::string name;
    std::uint64_t size = 0;

    bool operator==(const DeltaSource&) const = default;
};

// Appends one operation's header to `out` (for 'N', the caller appends the
// bytes after it).
void appendDeltaCopy(std::string& out, std::uint32_t source, std::uint64_t offset, std::uint64_t length);
void appendDeltaNew(std::string& out, std::uint64_t length);

// Opens the old file of sources[index] for reading its ranges, refusing one
// whose size is not the declared one.
using DeltaSourceOpener = std::function<Result<platform::File>(std::size_t index)>;

// The new file's bytes, decoded from its delta stream as they are read; at
// most one old file open at a time, nothing buffered.
class DeltaReader final : public Reader {
public:
    DeltaReader(Reader& stream, std::span<const DeltaSource> sources, std::uint64_t size, DeltaSourceOpener open)
        : stream_(stream), sources_(sources), size_(size), open_(std::move(open)) {}
    Result<std::size_t> read(char* data, std::size_t size) override;

private:
    // Reads and checks the next operation; false at the stream's end.
    [[nodiscard]] Result<bool> next();
    [[nodiscard]] Status startCopy(std::span<const char, kDeltaCopySize - 1> header);
    [[nodiscard]] Status admitLength(std::uint64_t length);
    [[nodiscard]] Result<std::size_t> copy(char* data, std::size_t size);

    Reader& stream_;
    std::span<const DeltaSource> sources_;
    std::uint64_t size_;
    DeltaSourceOpener open_;
    std::uint64_t produced_ = 0;  // bytes of all operations begun so far
    char kind_ = 0;
    std::uint64_t remaining_ = 0;  // of the current operation
    std::size_t source_ = 0;
    std::uint64_t offset_ = 0;  // in the current source, of the next byte
    std::size_t openSource_ = SIZE_MAX;
    platform::File file_;
    std::optional<Error> fault_;  // met after bytes that were still to be taken
};

}  // namespace ulmor::package
