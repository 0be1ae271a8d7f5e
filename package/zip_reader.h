// Reading a ZIP archive with random access: the central directory in
// stored order, and each entry's data as a bounded, checked stream. Only the
// central directory is held in memory; entry data is streamed in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stream.h"

namespace ulmor::package {

// Where the archive's bytes come from: a file on disk, or memory (fuzzing).
class ZipSource {
public:
    virtual ~ZipSource() = default;
    // Up to `size` bytes at `offset`; 0 only at the end of the data.
    [[nodiscard]] virtual Result<std::size_t> readAt(std::uint64_t offset, char* data, std::size_t size) = 0;
    [[nodiscard]] virtual std::uint64_t size() const noexcept = 0;
};

// A source over bytes that outlive it (fuzzing).
[[nodiscard]] std::unique_ptr<ZipSource> memorySource(std::string_view bytes);

// Host systems of the version-made-by field that decide how the external
// attributes read.
enum class ZipHost : std::uint8_t { MsDos = 0, Unix = 3, Ntfs = 11, Vfat = 14, OsX = 19 };

struct ZipEntry {
    std::string name;  // as stored, "/" between segments
    std::uint16_t versionMadeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;  // declared; the ZIP64 value when present
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t externalAttributes = 0;
    // Where this entry's local header, data and data descriptor must end:
    // the next entry's header or the central directory.
    std::uint64_t dataLimit = 0;

    [[nodiscard]] std::uint8_t host() const noexcept { return static_cast<std::uint8_t>(versionMadeBy >> 8); }
    // The Unix mode kept in the upper half of the external attributes.
    [[nodiscard]] std::uint32_t unixMode() const noexcept { return externalAttributes >> 16; }
    [[nodiscard]] bool hasDataDescriptor() const noexcept { return (flags & 0x0008) != 0; }
    // Whether reading the data checks it against crc32: a directory value of
    // 0 without a data descriptor is taken as "not given" and checks nothing.
    [[nodiscard]] bool hasCheckedCrc() const noexcept { return crc32 != 0 || hasDataDescriptor(); }
};

class ZipReader {
public:
    enum : std::uint16_t { kStored = 0, kDeflated = 8 };

    // Opens the file and reads its central directory.
    [[nodiscard]] static Result<ZipReader> open(std::string_view path);
    // The same over bytes that outlive the reader.
    [[nodiscard]] static Result<ZipReader> openMemory(std::string_view bytes);

    [[nodiscard]] const std::vector<ZipEntry>& entries() const noexcept { return entries_; }
    // Bytes put in front of the archive: its entries' offsets are short by them.
    [[nodiscard]] std::uint64_t baseOffset() const noexcept { return baseOffset_; }

    // The entry's data, decompressed. The stream yields at most the declared
    // size: more data fails with "zip: not a valid zip file"; at its end
    // missing data fails with "unexpected EOF" and a wrong CRC-32 with
    // "zip: checksum error". Other methods than stored and deflated fail
    // here with "zip: unsupported compression algorithm". The stream reads
    // through this reader, which must outlive it.
    [[nodiscard]] Result<std::unique_ptr<Reader>> openEntry(const ZipEntry& entry);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

private:
    explicit ZipReader(std::unique_ptr<ZipSource> source);
    [[nodiscard]] static Result<ZipReader> read(std::unique_ptr<ZipSource> source);

    std::unique_ptr<ZipSource> source_;
    std::vector<ZipEntry> entries_;
    std::uint64_t baseOffset_ = 0;  // bytes put in front of the archive
};

// The entries of an archive read front to back from their local headers,
// for an archive still arriving: the central directory, at its end, is not
// there yet. Nothing read this way is trusted; ZipReader over the whole,
// checked archive must then name the same entries (sameLocation). An
// entry's sizes and CRC-32 come from its local header or, when it has a
// data descriptor, from that descriptor, found where its size field counts
// the bytes since the data began and the next header follows: a deflated
// entry's end is otherwise known only by inflating it. A stored entry with a
// data descriptor cannot be read this way and fails.
class ZipStreamReader {
public:
    // `source` outlives the reader; its size is the whole archive's.
    explicit ZipStreamReader(ZipSource& source) : source_(source) {}

    // The next entry, with no external attributes and no version made by
    // (only the central directory has them); nothing where the central
    // directory begins.
    [[nodiscard]] Result<std::optional<ZipEntry>> next();
    // As ZipReader::openEntry, for an entry next() gave.
    [[nodiscard]] Result<std::unique_ptr<Reader>> openEntry(const ZipEntry& entry);

private:
    [[nodiscard]] Status findDescriptor(ZipEntry& entry, std::uint64_t dataStart, bool zip64);

    ZipSource& source_;
    std::uint64_t position_ = 0;
};

// Whether `local`, as ZipStreamReader read it, is `entry` of `archive`'s
// central directory: the same place, name, flags, method, sizes, CRC-32
// and room for its data, so that reading either gives the same bytes.
[[nodiscard]] bool sameLocation(const ZipReader& archive, const ZipEntry& entry, const ZipEntry& local);

}  // namespace ulmor::package
