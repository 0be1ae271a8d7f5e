/*
 * Builds a ZIP archive front to back without seeking. add() writes a local header, streams the
 * data through deflateData(), appends a descriptor and keeps an Entry; finish() turns the kept
 * entries into the central directory and closes it with the end records. All bytes pass through
 * put(), which advances offset_ as it buffers them, so offset_ is the archive position that
 * headers and directory refer to. Calls to add() come first, then one finish(). After a failure
 * the output may hold a partial entry and cannot be continued.
 */
#include "package/zip_writer.h"

#include <zlib.h>

namespace ulmor::package {

namespace {

// Signatures go out low byte first: 0x04034b50 becomes 50 4B 03 04, "PK" and two more bytes.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kEnd = 0x06054b50;

constexpr std::uint16_t kVersion = 20;       // deflate
constexpr std::uint16_t kVersionZip64 = 45;  // ZIP64 records
constexpr std::uint16_t kHostUnix = 3;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodDeflate = 8;
// Month and day count from 1, so the earliest valid date is 0x0021, not zero.
constexpr std::uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr unsigned kRegularFile = 0100000;

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// Deflate may grow incompressible data by a fraction of a percent; below
// this size both sizes surely fit in 32 bits.
constexpr std::uint64_t kZip64Threshold = 0xF0000000;

constexpr std::size_t kChunk = std::size_t{256} * 1024;
constexpr std::size_t kFlushAt = std::size_t{1024} * 1024;

// Higher bytes are dropped silently, so callers must check the range or choose the ZIP64 marker
// first.
void le16(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void le32(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Shared by the local and central headers so that their flags agree. An ASCII name reads the same
// with or without the UTF-8 bit.
std::uint16_t flagsFor(std::string_view name) {
    return static_cast<std::uint16_t>(kFlagDescriptor | (isAscii(name) ? 0 : kFlagUtf8));
}

}  // namespace

struct ZipWriter::Deflater {
    z_stream z{};
    bool started = false;
    std::string input = std::string(kChunk, '\0');
    std::string output = std::string(kChunk, '\0');

    ~Deflater() {
        // deflateEnd is only valid after deflateInit2 succeeded.
        if (started) deflateEnd(&z);
    }
    // A clean state for the next entry.
    Status reset() {
        // Keeps zlib's memory and settings but drops the previous stream, even one abandoned
        // halfway.
        if (started) return deflateReset(&z) == Z_OK ? Status() : fail("zlib: cannot reset deflate");
        // Raw deflate (negative window bits): ZIP frames the data itself.
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return fail("zlib: cannot start deflate");
        }
        started = true;
        return {};
    }
};

ZipWriter::ZipWriter(platform::File& out) : out_(out), deflater_(std::make_unique<Deflater>()) {}

// Defined here because unique_ptr needs the complete Deflater to delete it. Nothing is flushed:
// without finish(), buffered bytes are lost.
ZipWriter::~ZipWriter() = default;

Status ZipWriter::put(std::string_view bytes) {
    buffer_.append(bytes);
    offset_ += bytes.size();
    if (buffer_.size() >= kFlushAt) return flush();
    return {};
}

Status ZipWriter::flush() {
    auto written = out_.write(buffer_);
    // Cleared even when the write failed, so those bytes are never retried although offset_ has
    // counted them.
    buffer_.clear();
    return written;
}

Status ZipWriter::add(std::string_view name, unsigned mode, Reader& data, std::uint64_t expectedSize) {
    if (name.empty() || name.size() > kMax16) return fail("invalid ZIP entry name length");
    Entry entry;
    entry.name = std::string(name);
    // Drops file type bits: 0100755 becomes 0755. putCentralHeader() adds the regular-file type
    // back.
    entry.mode = mode & 07777;
    entry.offset = offset_;
    // Must be decided from the expected size, since the header is written before any data is read.
    entry.zip64 = expectedSize >= kZip64Threshold;

    // The local header leaves CRC and sizes to the data descriptor; in
    // ZIP64 form its sizes point to a ZIP64 extra field of zeros.
    std::string header;
    le32(header, kLocalHeader);
    le16(header, entry.zip64 ? kVersionZip64 : kVersion);
    le16(header, flagsFor(name));
    le16(header, kMethodDeflate);
    le16(header, 0);
    le16(header, kDosDate1980);
    le32(header, 0);
    le32(header, entry.zip64 ? kMax32 : 0);
    le32(header, entry.zip64 ? kMax32 : 0);
    le16(header, name.size());
    // 20 bytes: 2 for the id, 2 for the length and 16 for two 64-bit sizes.
    le16(header, entry.zip64 ? 20 : 0);
    header.append(name);
    if (entry.zip64) {
        le16(header, kZip64Extra);
        le16(header, 16);
        le64(header, 0);
        le64(header, 0);
    }
    if (auto written = put(header); !written) return written;

    if (auto deflated = deflateData(entry, data); !deflated) return deflated;
    // Strictly less, because 0xFFFFFFFF in a 32-bit size field is the ZIP64 marker.
    const bool sizesFit = entry.size < kMax32 && entry.compressedSize < kMax32;
    if (entry.size != expectedSize || (!entry.zip64 && !sizesFit)) {
        return fail(std::string(name) + " changed while it was packed");
    }

    std::string descriptor;
    le32(descriptor, kDataDescriptor);
    le32(descriptor, entry.crc);
    // The width must match the form the local header announced: 24 bytes in all for ZIP64,
    // otherwise 16.
    if (entry.zip64) {
        le64(descriptor, entry.compressedSize);
        le64(descriptor, entry.size);
    } else {
        le32(descriptor, entry.compressedSize);
        le32(descriptor, entry.size);
    }
    if (auto written = put(descriptor); !written) return written;
    entries_.push_back(std::move(entry));
    return {};
}

Status ZipWriter::deflateData(Entry& entry, Reader& data) {
    if (auto reset = deflater_->reset(); !reset) return reset;
    z_stream& z = deflater_->z;
    std::string& input = deflater_->input;
    std::string& output = deflater_->output;
    uLong crc = crc32(0, nullptr, 0);
    for (bool last = false; !last;) {
        auto n = data.read(input.data(), input.size());
        if (!n) return fail(n.error());
        // An empty read marks the end, and that extra pass without input runs Z_FINISH. An empty
        // file thus gets size 0, CRC 0 and a two-byte stream.
        last = *n == 0;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(*n));
        entry.size += *n;
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(*n);
        int status = Z_OK;
        // A full output buffer means zlib may hold more, so the call repeats. If nothing was left,
        // deflate returns Z_BUF_ERROR with no output, which is harmless and ends the loop; the
        // last pass goes on until Z_STREAM_END.
        do {
            z.next_out = reinterpret_cast<Bytef*>(output.data());
            z.avail_out = static_cast<uInt>(output.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) return fail("zlib: deflate failed");
            const std::size_t produced = output.size() - z.avail_out;
            entry.compressedSize += produced;
            if (auto written = put(std::string_view(output.data(), produced)); !written) return written;
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    entry.crc = static_cast<std::uint32_t>(crc);
    return {};
}

Status ZipWriter::putCentralHeader(const Entry& entry) {
    // Independent of the entry's own size: a 10-byte file starting beyond 4 GiB keeps 32-bit sizes
    // and gets a 12-byte extra field with the offset alone.
    const bool offset64 = entry.offset >= kMax32;
    std::string extra;
    if (entry.zip64 || offset64) {
        std::string fields;
        // The order is fixed, uncompressed size first, and a value may appear only if its 32-bit
        // field below holds the marker.
        if (entry.zip64) {
            le64(fields, entry.size);
            le64(fields, entry.compressedSize);
        }
        if (offset64) le64(fields, entry.offset);
        le16(extra, kZip64Extra);
        le16(extra, fields.size());
        extra += fields;
    }
    const std::uint16_t version = entry.zip64 || offset64 ? kVersionZip64 : kVersion;
    std::string header;
    le32(header, kCentralHeader);
    le16(header, (kHostUnix << 8) | version);
    le16(header, version);
    le16(header, flagsFor(entry.name));
    le16(header, kMethodDeflate);
    le16(header, 0);
    le16(header, kDosDate1980);
    le32(header, entry.crc);
    le32(header, entry.zip64 ? kMax32 : entry.compressedSize);
    le32(header, entry.zip64 ? kMax32 : entry.size);
    le16(header, entry.name.size());
    le16(header, extra.size());
    le16(header, 0);  // comment
    le16(header, 0);  // disk
    le16(header, 0);  // internal attributes
    // The high 16 bits carry the Unix mode: 0755 gives 0100755, stored as 0x81ED0000.
    le32(header, static_cast<std::uint64_t>(kRegularFile | entry.mode) << 16);
    le32(header, offset64 ? kMax32 : entry.offset);
    header += entry.name;
    header += extra;
    return put(header);
}

Status ZipWriter::putEnd(std::uint64_t directoryOffset, std::uint64_t directorySize) {
    const std::uint64_t count = entries_.size();
    // The limits themselves count as too large because they are the markers: 65534 entries fit the
    // plain record, 65535 need ZIP64.
    const bool zip64 = count >= kMax16 || directoryOffset >= kMax32 || directorySize >= kMax32;
    std::string end;
    if (zip64) {
        // Taken before put(), while offset_ is still where this record will begin; the locator
        // points back to it.
        const std::uint64_t zip64EndOffset = offset_;
        le32(end, kZip64End);
        // Excludes the signature and this field: 2+2+4+4+8+8+8+8 = 44.
        le64(end, 44);  // size of the rest of this record
        le16(end, (kHostUnix << 8) | kVersionZip64);
        le16(end, kVersionZip64);
        le32(end, 0);
        le32(end, 0);
        le64(end, count);
        le64(end, count);
        le64(end, directorySize);
        le64(end, directoryOffset);
        le32(end, kZip64Locator);
        le32(end, 0);
        le64(end, zip64EndOffset);
        le32(end, 1);
    }
    le32(end, kEnd);
    le16(end, 0);
    le16(end, 0);
    le16(end, zip64 ? kMax16 : count);
    le16(end, zip64 ? kMax16 : count);
    le32(end, zip64 ? kMax32 : directorySize);
    le32(end, zip64 ? kMax32 : directoryOffset);
    le16(end, 0);  // comment
    return put(end);
}

Status ZipWriter::finish() {
    // Must be read before the loop, since each central header moves offset_; the difference
    // afterwards is the directory size. With no entries it is 0 and only the 22-byte end record
    // follows.
    const std::uint64_t directoryOffset = offset_;
    for (const Entry& entry : entries_) {
        if (auto written = putCentralHeader(entry); !written) return written;
    }
    if (auto written = putEnd(directoryOffset, offset_ - directoryOffset); !written) return written;
    return flush();
}

}  // namespace ulmor::package
