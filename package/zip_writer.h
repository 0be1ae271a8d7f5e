// A ZIP writer for client packages: file entries only, each deflated, with
// the Unix mode in the external attributes (version-made-by host 3) so that
// the executable bit survives, and ZIP64 records wherever a size, an offset
// or the entry count needs them. Sizes and CRC-32 follow each entry's data
// in a data descriptor, so the data is written in one streaming pass.
//
// Every entry carries the same time stamp (1980-01-01 00:00), so packing
// the same files twice gives the same bytes, and so the same SHA-256.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "platform/fs.h"

namespace ulmor::package {

class ZipWriter {
public:
    // Writes to `out`, which must stay open until finish().
    explicit ZipWriter(platform::File& out);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds a regular file named `name` ("/" separators) with the permission
    // bits `mode`, its data read from `data` to the end. `expectedSize` is
    // the size the caller found beforehand; a different actual size fails
    // with "NAME changed while it was packed".
    [[nodiscard]] Status add(std::string_view name, unsigned mode, Reader& data, std::uint64_t expectedSize);

    // The central directory and the end records; then the archive is whole.
    [[nodiscard]] Status finish();

private:
    struct Entry {
        std::string name;
        unsigned mode = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        bool zip64 = false;  // sizes in ZIP64 form (local header and descriptor)
    };

    [[nodiscard]] Status put(std::string_view bytes);
    [[nodiscard]] Status flush();
    [[nodiscard]] Status deflateData(Entry& entry, Reader& data);
    [[nodiscard]] Status putCentralHeader(const Entry& entry);
    [[nodiscard]] Status putEnd(std::uint64_t directoryOffset, std::uint64_t directorySize);

    platform::File& out_;
    // One deflate state and one pair of buffers serve every entry.
    struct Deflater;
    std::unique_ptr<Deflater> deflater_;
    std::string buffer_;
    std::uint64_t offset_ = 0;  // bytes of the archive so far, buffered ones included
    std::vector<Entry> entries_;
};

}  // namespace ulmor::package
