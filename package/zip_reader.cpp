/*
 * Parses ZIP archives by two routes and turns an entry into a stream of its decompressed data.
 * ZipReader finds the end record, corrects for bytes put in front, reads the central directory
 * through a Cursor and then has checkLayout bound every entry by its neighbour. ZipStreamReader
 * instead walks the local headers from the front, keeping its place in position_ and searching for
 * a data descriptor when the sizes come after the data. Both routes leave a dataLimit in the
 * ZipEntry, which openEntryAt needs before it builds an EntryStream, so entries must come from one
 * of them. Offsets and lengths read from the archive are checked against the source or overflow
 * before they are used.
 */
#include "package/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "platform/fs.h"

namespace ulmor::package {

namespace {

// These three texts are what callers of openEntry are promised in the header, so changing a word
// changes the interface.
constexpr char kNotValid[] = "zip: not a valid zip file";
constexpr char kUnexpectedEof[] = "unexpected EOF";
constexpr char kChecksum[] = "zip: checksum error";

constexpr std::size_t kEndLength = 22;  // end of central directory record
// The record's comment length is a 16-bit field, so the search for the end record never needs to
// go further back than this plus the record itself.
constexpr std::size_t kMaxCommentLength = 0xFFFF;
constexpr std::size_t kLocatorLength = 20;                    // ZIP64 end locator
constexpr std::size_t kEnd64Length = 56;                      // ZIP64 end record, fixed part
constexpr std::size_t kCentralLength = 46;                    // central file header, fixed part
constexpr std::size_t kLocalLength = 30;                      // local file header, fixed part
constexpr std::size_t kInputChunk = std::size_t{256} * 1024;  // compressed bytes read at a time
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::string_view kEndSignature{"PK\x05\x06", 4};
constexpr std::string_view kLocatorSignature{"PK\x06\x07", 4};
constexpr std::string_view kEnd64Signature{"PK\x06\x06", 4};
constexpr std::string_view kCentralSignature{"PK\x01\x02", 4};
constexpr std::string_view kLocalSignature{"PK\x03\x04", 4};
constexpr std::string_view kDescriptorSignature{"PK\x07\x08", 4};

// The bare std::unexpected converts to whatever Result or Status the calling function returns.
[[nodiscard]] std::unexpected<Error> notValid() { return fail(kNotValid); }

// Little-endian read, taking the highest byte first: the bytes 2E 01 give 0x01, then 0x01 << 8 |
// 0x2E = 0x012E. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended
// over the others. Nothing here checks bounds; the caller must already hold at + width bytes, and
// width is at most 8.
std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
std::uint16_t le16(std::string_view b, std::size_t at) { return static_cast<std::uint16_t>(le(b, at, 2)); }
std::uint32_t le32(std::string_view b, std::size_t at) { return static_cast<std::uint32_t>(le(b, at, 4)); }
std::uint64_t le64(std::string_view b, std::size_t at) { return le(b, at, 8); }

// a + b, or nothing when the sum does not fit in 64 bits.
std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
    // Compares by subtraction because a + b would already have wrapped by the time it could be
    // tested.
    if (a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
    return a + b;
}

class FileSource final : public ZipSource {
public:
    // The size is fixed at opening. All later bounds are taken from it, even if the file changes
    // length meanwhile; readExact then notices a file that became shorter.
    FileSource(platform::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
    Result<std::size_t> readAt(std::uint64_t offset, char* data, std::size_t size) override {
        return file_.readAt(offset, data, size);
    }
    std::uint64_t size() const noexcept override { return size_; }

private:
    platform::File file_;
    std::uint64_t size_;
};

class MemorySource final : public ZipSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    Result<std::size_t> readAt(std::uint64_t offset, char* data, std::size_t size) override {
        // Comes before the subtraction below, which would wrap for an offset past the end.
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::uint64_t>(size, bytes_.size() - offset);
        std::copy_n(bytes_.data() + offset, n, data);
        return n;
    }
    std::uint64_t size() const noexcept override { return bytes_.size(); }

private:
    // A view, not a copy, so the caller's bytes must outlive this source and everything that reads
    // through it.
    std::string_view bytes_;
};

// Exactly `size` bytes at `offset`; an archive that ends sooner is not valid.
Result<std::string> readExact(ZipSource& source, std::uint64_t offset, std::size_t size) {
    const auto end = add(offset, size);
    // Tested before the string is allocated, so a length taken from a damaged header cannot ask
    // for more memory than the source has bytes.
    if (!end || *end > source.size()) return notValid();
    std::string bytes(size, '\0');
    std::size_t got = 0;
    // readAt may give fewer bytes than asked for, so the loop goes on from where the last call
    // stopped.
    while (got < size) {
        auto n = source.readAt(offset + got, bytes.data() + got, size - got);
        if (!n) return fail(n.error());
        // The source ended before the size it reported. Without this test the loop would spin
        // forever.
        if (*n == 0) return notValid();
        got += *n;
    }
    return bytes;
}

// A failed read, such as an offset past the end, counts as "no signature" and its error is
// dropped.
bool hasSignature(ZipSource& source, std::uint64_t offset, std::string_view signature) {
    auto bytes = readExact(source, offset, signature.size());
    return bytes && *bytes == signature;
}

// Where the central directory lies, from the end records.
struct DirectoryEnd {
    // readEnd64 and readDirectoryEnd fill these fields by position, so their order here must match
    // those brace lists.
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t recordOffset = 0;  // file offset of the first end record; the directory ends there
};

// The last end signature in the final 64 KiB decides. Its comment may be
// followed by junk but must not run past the end of the file: an archive
// with a cut comment could hold a second, earlier view of its content.
Result<std::uint64_t> findEndRecord(ZipSource& source) {
    // At most 22 + 65535 = 65557 bytes, the longest stretch a record and its comment can take up.
    const std::uint64_t tailLength = std::min<std::uint64_t>(source.size(), kEndLength + kMaxCommentLength);
    // Also keeps the start of the loop below from wrapping for a source shorter than one record.
    if (tailLength < kEndLength) return notValid();
    const std::uint64_t tailStart = source.size() - tailLength;
    auto tail = readExact(source, tailStart, static_cast<std::size_t>(tailLength));
    if (!tail) return fail(tail.error());
    // Walks backwards from the last place where a whole record fits. With a tail of 100 bytes, at
    // starts as 79 and is 78 in the first pass, and 78 + 22 = 100.
    for (std::size_t at = tail->size() - kEndLength + 1; at-- > 0;) {
        if (std::string_view(*tail).substr(at, 4) != kEndSignature) continue;
        // Ends the search instead of trying an earlier signature. At 78 in a tail of 100 bytes, a
        // comment length of 5 gives 105 and fails, while a shorter tail use, with junk left over,
        // passes.
        if (at + kEndLength + le16(*tail, at + 20) > tail->size()) return notValid();
        return tailStart + at;
    }
    return notValid();
}

// The ZIP64 end record named by the locator before the classic end record.
// Classic fields that are not saturated must agree with it.
Result<std::optional<DirectoryEnd>> readEnd64(ZipSource& source, std::uint64_t endOffset, std::string_view end) {
    // Too little room for a locator and a record means a classic archive, not an error. Passing
    // this test also guarantees that locatorOffset is at least 56, so the subtractions below
    // cannot wrap.
    if (endOffset < kLocatorLength + kEnd64Length) return std::nullopt;
    const std::uint64_t locatorOffset = endOffset - kLocatorLength;
    auto locator = readExact(source, locatorOffset, kLocatorLength);
    if (!locator) return fail(locator.error());
    // An empty optional says "no ZIP64 here" and sends readDirectoryEnd on to the classic fields;
    // errors are kept for archives that have a locator.
    if (locator->substr(0, 4) != kLocatorSignature) return std::nullopt;
    if (le32(*locator, 4) != 0 || le32(*locator, 16) > 1) return fail("zip: multi-disk archives are not supported");
    std::uint64_t recordOffset = le64(*locator, 8);
    // With junk put in front of the archive the locator's offset is short by
    // the junk's length; the record then sits right before the locator.
    if (recordOffset > locatorOffset - kEnd64Length || !hasSignature(source, recordOffset, kEnd64Signature)) {
        recordOffset = locatorOffset - kEnd64Length;
    }
    auto record = readExact(source, recordOffset, kEnd64Length);
    if (!record) return fail(record.error());
    // Needed for the fallback position, whose signature has not been looked at yet.
    if (record->substr(0, 4) != kEnd64Signature) return notValid();
    if (le32(*record, 16) != 0 || le32(*record, 20) != 0) return fail("zip: multi-disk archives are not supported");
    // Stores the offset where the record was found, not the one the locator gave, because
    // ZipReader::read works out the length of the leading junk from it.
    DirectoryEnd d{le64(*record, 32), le64(*record, 40), le64(*record, 48), recordOffset};
    // The count for this disk and the total must agree, as there is just one disk.
    if (le64(*record, 24) != d.entries) return notValid();
    // A classic field at its maximum defers to the 64-bit value; any other must match it. For
    // 70000 entries the classic count has to be 0xFFFF: a truncated 4464 is refused, since tools
    // reading one record or the other would see different archives.
    const std::uint16_t entries = le16(end, 10);
    const std::uint32_t size = le32(end, 12);
    const std::uint32_t offset = le32(end, 16);
    if ((entries != 0xFFFF && entries != d.entries) || (size != 0xFFFFFFFF && size != d.size) ||
        (offset != 0xFFFFFFFF && offset != d.offset)) {
        return notValid();
    }
    return d;
}

Result<DirectoryEnd> readDirectoryEnd(ZipSource& source) {
    auto endOffset = findEndRecord(source);
    if (!endOffset) return fail(endOffset.error());
    auto end = readExact(source, *endOffset, kEndLength);
    if (!end) return fail(end.error());
    auto end64 = readEnd64(source, *endOffset, *end);
    if (!end64) return fail(end64.error());
    // Taken before the classic checks below, as the classic fields may just hold their maximum
    // values when a ZIP64 record exists.
    if (const std::optional<DirectoryEnd>& zip64 = *end64) return *zip64;
    if (le16(*end, 4) != 0 || le16(*end, 6) != 0) return fail("zip: multi-disk archives are not supported");
    if (le16(*end, 8) != le16(*end, 10)) return notValid();
    return DirectoryEnd{le16(*end, 10), le32(*end, 12), le32(*end, 16), *endOffset};
}

// Sequential reads through the central directory in bounded chunks.
class Cursor {
public:
    // start must not be greater than end, or end_ - pos_ would wrap. pos_ is the source offset of
    // the next byte to load, and buffer_ from used_ on holds bytes loaded but not yet taken.
    Cursor(ZipSource& source, std::uint64_t start, std::uint64_t end) : source_(source), pos_(start), end_(end) {}

    // The next `size` bytes, valid until the next call.
    Result<std::string_view> take(std::size_t size) {
        if (buffer_.size() - used_ < size) {
            // Drops the bytes already taken so the buffer stays near one chunk in size. This moves
            // the rest, which is why earlier views stop being valid.
            buffer_.erase(0, used_);
            used_ = 0;
            const std::uint64_t left = end_ - pos_;
            // Keeps a record from running past the directory's end. With 10 bytes buffered, 30
            // left and 46 asked for, 36 are missing and the call fails.
            if (left < size - buffer_.size()) return notValid();
            const std::size_t more = static_cast<std::size_t>(
                std::min<std::uint64_t>(left, std::max<std::size_t>(size - buffer_.size(), kInputChunk)));
            auto bytes = readExact(source_, pos_, more);
            if (!bytes) return fail(bytes.error());
            buffer_ += *bytes;
            pos_ += more;
        }
        const std::string_view view = std::string_view(buffer_).substr(used_, size);
        used_ += size;
        return view;
    }
    // Both parts are needed: everything may be loaded while some of it has not been taken yet.
    [[nodiscard]] bool atEnd() const noexcept { return pos_ == end_ && used_ == buffer_.size(); }

private:
    ZipSource& source_;
    std::uint64_t pos_;
    std::uint64_t end_;
    std::string buffer_;
    std::size_t used_ = 0;
};

// Fills the saturated 32-bit fields from the ZIP64 extra field; tells
// whether there is one.
Result<bool> readZip64Extra(std::string_view extra, ZipEntry& entry) {
    // The three needs are settled from the 32-bit values before anything is replaced, so the
    // caller must have filled the sizes and the offset first.
    bool found = false;
    bool needSize = entry.uncompressedSize == 0xFFFFFFFF;
    bool needCompressed = entry.compressedSize == 0xFFFFFFFF;
    bool needOffset = entry.localHeaderOffset == 0xFFFFFFFF;
    // One to three bytes left at the end cannot hold an id and a length and are ignored.
    while (extra.size() >= 4) {
        const std::uint16_t id = le16(extra, 0);
        const std::uint16_t length = le16(extra, 2);
        if (length > extra.size() - 4) return notValid();
        std::string_view field = extra.substr(4, length);
        // Moves on before the id is tested, so that skipping a foreign field still makes progress.
        extra.remove_prefix(4 + std::size_t{length});
        if (id != kZip64ExtraId) continue;
        // Set even when no value is taken from the field, because findDescriptor uses its mere
        // presence to choose 64-bit sizes.
        found = true;
        // The field holds values for saturated members alone, in this fixed order. If just the
        // offset is saturated, the first 8 bytes are the offset; if both sizes are too, it comes
        // from bytes 16 to 23. Changing the order would assign the values to the wrong members.
        for (auto [need, value] :
             {std::pair{&needSize, &entry.uncompressedSize}, std::pair{&needCompressed, &entry.compressedSize},
              std::pair{&needOffset, &entry.localHeaderOffset}}) {
            if (!*need) continue;
            if (field.size() < 8) return notValid();
            *value = le64(field, 0);
            field.remove_prefix(8);
            *need = false;
        }
    }
    // An uncompressed size of exactly 2^32 - 1 without ZIP64 is plausible; the
    // other two saturated fields without their 64-bit values are not.
    if (needCompressed || needOffset) return notValid();
    return found;
}

// Takes one record in two steps, since the lengths of the variable part stand in the fixed part.
// dataLimit stays 0 until checkLayout sets it.
Result<ZipEntry> readCentralHeader(Cursor& cursor) {
    auto fixed = cursor.take(kCentralLength);
    if (!fixed) return fail(fixed.error());
    const std::string_view h = *fixed;
    if (h.substr(0, 4) != kCentralSignature) return notValid();
    ZipEntry entry;
    entry.versionMadeBy = le16(h, 4);
    entry.flags = le16(h, 8);
    entry.method = le16(h, 10);
    entry.crc32 = le32(h, 16);
    entry.compressedSize = le32(h, 20);
    entry.uncompressedSize = le32(h, 24);
    const std::size_t nameLength = le16(h, 28);
    const std::size_t extraLength = le16(h, 30);
    const std::size_t commentLength = le16(h, 32);
    entry.externalAttributes = le32(h, 38);
    entry.localHeaderOffset = le32(h, 42);
    // This call may move the buffer that h looks into, so every fixed field is read out above it.
    auto variable = cursor.take(nameLength + extraLength + commentLength);
    if (!variable) return fail(variable.error());
    // Copied, because the view ends with the next record's take.
    entry.name = std::string(variable->substr(0, nameLength));
    if (auto zip64 = readZip64Extra(variable->substr(nameLength, extraLength), entry); !zip64) {
        return fail(zip64.error());
    }
    return entry;
}

// Every entry's header and data must lie before the central directory and
// apart from every other entry's. Overlapping entries are how small archives
// claim huge contents; no archiver writes them.
Status checkLayout(std::vector<ZipEntry>& entries, std::uint64_t base, std::uint64_t directoryStart) {
    // Sorts indices rather than entries, so that the entries keep the directory's order for
    // callers.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::uint64_t> starts(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto start = add(base, entries[i].localHeaderOffset);
        if (!start) return notValid();
        starts[i] = *start;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
    for (std::size_t k = 0; k < order.size(); ++k) {
        ZipEntry& entry = entries[order[k]];
        // Two entries with the same offset fail as well: the first one's limit is then its own
        // start, and its end lies at least 30 bytes further on.
        const std::uint64_t limit = k + 1 < order.size() ? starts[order[k + 1]] : directoryStart;
        // The local header repeats the name; its extra field may differ.
        const auto smallestEnd = add(starts[order[k]], kLocalLength + entry.name.size());
        // Start 0, a 5-byte name and 100 compressed bytes end at 135 at the earliest. A next
        // header at 130 is an overlap; one at 140 passes and becomes the limit. openEntryAt
        // repeats the test with the real extra length.
        const auto end = smallestEnd ? add(*smallestEnd, entry.compressedSize) : std::nullopt;
        if (!end || *end > directoryStart) return notValid();
        if (*end > limit) return fail("zip: overlapping entries");
        entry.dataLimit = limit;
    }
    return {};
}

// An entry's data: raw deflate inflated, or stored bytes copied, both cut
// at the declared size and checked at their end.
class EntryStream final : public Reader {
public:
    // Copies the entry but keeps a reference to the source, which must outlive the stream.
    EntryStream(ZipSource& source, const ZipEntry& entry, std::uint64_t dataStart)
        : source_(source), entry_(entry), readPos_(dataStart), compressedLeft_(entry.compressedSize) {}
    // A copy would share zlib's internal state, and both destructors would release it.
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;
    ~EntryStream() override {
        if (inflating_) inflateEnd(&z_);
    }

    // Must succeed before the first read of a deflated entry; without it inflating_ stays false
    // and read would hand out the compressed bytes as they are.
    Status startInflate() {
        // Negative window bits select raw deflate, with no zlib header or trailer, which is the
        // form ZIP stores.
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return fail("zip: out of memory");
        inflating_ = true;
        inputSize_ = static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, compressedLeft_));
        input_ = std::make_unique_for_overwrite<char[]>(inputSize_);
        return {};
    }

    Result<std::size_t> read(char* data, std::size_t size) override {
        // A failure is final: each later call repeats it, so a caller that goes on reading cannot
        // mistake broken data for a normal end.
        if (error_) return fail(*error_);
        // An empty request returns 0 without touching done_, so it does not trigger the checks
        // made at the end.
        if (done_ || size == 0) return 0;
        // Cannot wrap, as want is capped and produced_ stays within the declared size. For 10
        // bytes read into a buffer of 4, want is 4, 4, 2 and then 1, and that last request must
        // yield nothing.
        const std::uint64_t remaining = entry_.uncompressedSize - produced_;
        // Once the declared size is reached, one byte more is asked for:
        // any byte there is surplus.
        const std::size_t want =
            remaining == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining));
        auto n = inflating_ ? inflateSome(data, want) : copySome(data, want);
        if (!n) return stop(n.error());
        // End of the data. The caller sees 0 just when finish accepts the totals; otherwise it
        // gets the error in place of the end.
        if (*n == 0) {
            if (auto finished = finish(); !finished) return stop(finished.error());
            done_ = true;
            return 0;
        }
        // The surplus byte has already been written to the caller's buffer but is not counted or
        // reported.
        if (remaining == 0) return stop(Error(kNotValid));
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data), *n);
        produced_ += *n;
        return *n;
    }

private:
    std::unexpected<Error> stop(Error error) {
        error_ = error;
        return fail(std::move(error));
    }

    Result<std::size_t> readCompressed(char* data, std::size_t size) {
        // Stops at the entry's compressed size, so the bytes of a descriptor or the next header
        // are not taken for data.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, compressedLeft_));
        auto n = source_.readAt(readPos_, data, want);
        if (!n) return n;
        // Both callers come here with compressedLeft_ above 0, so 0 bytes means that the source
        // itself has ended.
        if (*n == 0) return fail(kUnexpectedEof);
        readPos_ += *n;
        compressedLeft_ -= *n;
        return n;
    }

    Result<std::size_t> copySome(char* data, std::size_t size) {
        if (compressedLeft_ == 0) return 0;
        return readCompressed(data, size);
    }

    Result<std::size_t> inflateSome(char* data, std::size_t size) {
        z_.next_out = reinterpret_cast<Bytef*>(data);
        // zlib counts in uInt, which may be narrower than size_t; a larger request is served in
        // part and the caller asks again.
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        const uInt asked = z_.avail_out;
        while (z_.avail_out > 0 && !streamEnded_) {
            if (z_.avail_in == 0) {
                if (compressedLeft_ == 0) {
                    if (z_.avail_out < asked) break;
                    return fail(kUnexpectedEof);
                }
                auto n = readCompressed(input_.get(), inputSize_);
                if (!n) return fail(n.error());
                z_.next_in = reinterpret_cast<Bytef*>(input_.get());
                z_.avail_in = static_cast<uInt>(*n);
            }
            // Z_BUF_ERROR with the input used up is tolerated, and the loop goes round for more;
            // other codes besides Z_OK and the stream's end are failures.
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                streamEnded_ = true;
            } else if (status == Z_MEM_ERROR) {
                return fail("zip: out of memory");
            } else if (status != Z_OK && !(status == Z_BUF_ERROR && z_.avail_in == 0)) {
                return fail(std::string("zip: corrupt deflate data (") + (z_.msg ? z_.msg : "unknown") + ")");
            }
        }
        // avail_out counts down, so the difference is what was written. It is 0 only once the
        // deflate stream has ended, which read relies on.
        return asked - z_.avail_out;
    }

    // The CRC-32 the data must have: the data descriptor's when the entry
    // has one (it must agree with the directory), else the directory's.
    Result<std::optional<std::uint32_t>> expectedCrc() {
        if (!entry_.hasCheckedCrc()) return std::nullopt;
        if (!entry_.hasDataDescriptor()) return entry_.crc32;
        // The sum is the end of the compressed data however much of it has been read, which is
        // where a descriptor starts.
        const std::uint64_t at = readPos_ + compressedLeft_;
        const std::uint64_t room = entry_.dataLimit > at ? entry_.dataLimit - at : 0;
        // Eight bytes cover a signature and the CRC-32. Near dataLimit fewer are read, so the next
        // entry's header is not taken for a descriptor.
        auto head = readExact(source_, at, static_cast<std::size_t>(std::min<std::uint64_t>(room, 8)));
        if (!head) return fail(head.error());
        // The descriptor's signature is optional.
        const std::size_t crcAt = head->substr(0, 4) == kDescriptorSignature ? 4 : 0;
        // Four bytes are enough without a signature, eight are needed with one.
        if (head->size() < crcAt + 4) return fail(kUnexpectedEof);
        const std::uint32_t crc = le32(*head, crcAt);
        if (crc != entry_.crc32) return fail(kChecksum);
        return crc;
    }

    // Missing data is reported before a wrong checksum, since a cut entry would fail the checksum
    // too and the cause would be hidden.
    Status finish() {
        if (produced_ < entry_.uncompressedSize) return fail(kUnexpectedEof);
        // Compressed bytes after the end of the deflate stream.
        if (inflating_ && (z_.avail_in > 0 || compressedLeft_ > 0)) return notValid();
        auto crc = expectedCrc();
        if (!crc) return fail(crc.error());
        const std::optional<std::uint32_t>& expected = *crc;
        if (expected && *expected != crc_) return fail(kChecksum);
        return {};
    }

    ZipSource& source_;
    // An own copy, so the caller's entry may go away while the stream is in use.
    ZipEntry entry_;
    std::uint64_t readPos_;
    std::uint64_t compressedLeft_;
    std::uint64_t produced_ = 0;
    uLong crc_ = crc32_z(0, nullptr, 0);
    // Zeroed, which makes zlib use its default allocation functions and start with no input.
    z_stream z_{};
    bool inflating_ = false;
    bool streamEnded_ = false;
    bool done_ = false;
    std::unique_ptr<char[]> input_;
    std::size_t inputSize_ = 0;
    std::optional<Error> error_;
};

// Shared by both readers. The local header is read again here and compared with the entry, since
// checkLayout has worked from directory values alone.
Result<std::unique_ptr<Reader>> openEntryAt(ZipSource& source, std::uint64_t base, const ZipEntry& entry) {
    const auto start = add(base, entry.localHeaderOffset);
    if (!start) return notValid();
    auto header = readExact(source, *start, kLocalLength + entry.name.size());
    if (!header) return fail(header.error());
    if (header->substr(0, 4) != kLocalSignature) return notValid();
    // A local name that differs from the directory's would show other tools
    // another file than the one written here.
    if (le16(*header, 26) != entry.name.size() || header->substr(kLocalLength) != entry.name) return notValid();
    // The extra field's length comes from the local header, as it may differ from the directory's.
    // A header at 100 with a 5-byte name and 20 extra bytes has its data at 155.
    const auto dataStart = add(*start, kLocalLength + std::size_t{le16(*header, 26)} + le16(*header, 28));
    const auto dataEnd = dataStart ? add(*dataStart, entry.compressedSize) : std::nullopt;
    if (!dataEnd || *dataEnd > entry.dataLimit) return notValid();
    // The method comes first: an AES entry (method 99) also sets the
    // encryption flag, and its method is what this reader lacks.
    if (entry.method != ZipReader::kStored && entry.method != ZipReader::kDeflated) {
        return fail("zip: unsupported compression algorithm");
    }
    if ((entry.flags & 0x0001) != 0) return fail("zip: encrypted entries are not supported");
    auto stream = std::make_unique<EntryStream>(source, entry, *dataStart);
    if (entry.method == ZipReader::kDeflated) {
        if (auto started = stream->startInflate(); !started) return fail(started.error());
    }
    return stream;
}

}  // namespace

ZipReader::ZipReader(std::unique_ptr<ZipSource> source) : source_(std::move(source)) {}
// Moving passes on the pointer while the ZipSource stays at its address, so references to the
// source remain valid.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(std::string_view path) {
    auto file = platform::File::openRead(path);
    if (!file) return fail(file.error());
    auto size = file->size();
    if (!size) return fail(size.error());
    return read(std::make_unique<FileSource>(std::move(*file), *size));
}

std::unique_ptr<ZipSource> memorySource(std::string_view bytes) { return std::make_unique<MemorySource>(bytes); }

Result<ZipReader> ZipReader::openMemory(std::string_view bytes) { return read(memorySource(bytes)); }

Result<ZipReader> ZipReader::read(std::unique_ptr<ZipSource> source) {
    auto end = readDirectoryEnd(*source);
    if (!end) return fail(end.error());
    const auto directoryEnd = add(end->offset, end->size);
    // Also guards the subtraction that gives base, and keeps the later sums of base, offset and
    // size within recordOffset.
    if (!directoryEnd || *directoryEnd > end->recordOffset) return notValid();
    // Offsets short by a constant mean junk was put in front of the archive,
    // unless a directory header sits right where the offset points.
    std::uint64_t base = end->recordOffset - *directoryEnd;
    // With offset 1000, size 200 and the end record at 1250, base is 50 and the directory is read
    // from 1050. If a directory header is found at 1000, base is 0 and the 50 bytes are a gap
    // before the end record.
    if (base > 0 && hasSignature(*source, end->offset, kCentralSignature)) base = 0;
    // Every record takes at least 46 bytes, so a directory of 460 bytes can hold 10 at most. This
    // bounds the reserve below by the archive's real size.
    if (end->entries > end->size / kCentralLength) return notValid();

    // The source has to move into the reader first, because the cursor below refers to it there.
    ZipReader reader(std::move(source));
    reader.baseOffset_ = base;
    const std::uint64_t directoryStart = base + end->offset;
    reader.entries_.reserve(static_cast<std::size_t>(end->entries));
    Cursor cursor(*reader.source_, directoryStart, directoryStart + end->size);
    for (std::uint64_t i = 0; i < end->entries; ++i) {
        auto entry = readCentralHeader(cursor);
        if (!entry) return fail(entry.error());
        reader.entries_.push_back(std::move(*entry));
    }
    // The records fill the directory exactly.
    if (!cursor.atEnd()) return notValid();
    // Needs the complete list, as each entry's limit depends on the one that follows it in the
    // file.
    if (auto layout = checkLayout(reader.entries_, base, directoryStart); !layout) {
        return fail(layout.error());
    }
    return reader;
}

Result<std::unique_ptr<Reader>> ZipReader::openEntry(const ZipEntry& entry) {
    return openEntryAt(*source_, baseOffset_, entry);
}

Result<std::optional<ZipEntry>> ZipStreamReader::next() {
    // Just four bytes are looked at first, because a central directory header may stand here
    // instead of a local one. position_ does not move in that case, so calling again gives the
    // same empty result.
    auto signature = readExact(source_, position_, kLocalSignature.size());
    if (!signature) return fail(signature.error());
    if (*signature == kCentralSignature) return std::nullopt;
    if (*signature != kLocalSignature) return notValid();
    auto fixed = readExact(source_, position_, kLocalLength);
    if (!fixed) return fail(fixed.error());
    const std::string_view h = *fixed;
    ZipEntry entry;
    // These fields sit 2 bytes earlier than in readCentralHeader, for example the flags at 6
    // instead of 8, because a local header has no version made by.
    entry.flags = le16(h, 6);
    entry.method = le16(h, 8);
    entry.crc32 = le32(h, 14);
    entry.compressedSize = le32(h, 18);
    entry.uncompressedSize = le32(h, 22);
    const std::size_t nameLength = le16(h, 26);
    const std::size_t extraLength = le16(h, 28);
    auto variable = readExact(source_, position_ + kLocalLength, nameLength + extraLength);
    if (!variable) return fail(variable.error());
    entry.name = std::string(variable->substr(0, nameLength));
    auto zip64 = readZip64Extra(variable->substr(nameLength), entry);
    if (!zip64) return fail(zip64.error());
    // Set after readZip64Extra on purpose: until then the offset is 0, so that function does not
    // look for a 64-bit offset, which is not expected in a local header.
    entry.localHeaderOffset = position_;
    const std::uint64_t dataStart = position_ + kLocalLength + nameLength + extraLength;
    if (entry.hasDataDescriptor()) {
        if (entry.method != ZipReader::kDeflated) return fail("zip: a stored entry's end is not known before the end");
        if (auto found = findDescriptor(entry, dataStart, *zip64); !found) return fail(found.error());
    } else {
        const auto dataEnd = add(dataStart, entry.compressedSize);
        if (!dataEnd || *dataEnd > source_.size()) return notValid();
        // Without a descriptor the next header must follow the data directly.
        entry.dataLimit = *dataEnd;
    }
    // Reached on success alone, so after an error next() tries the same place again.
    position_ = entry.dataLimit;
    return entry;
}

// The descriptor is the first of its signature where the compressed size
// it gives counts the bytes from `dataStart` to it and a header follows it.
// Its sizes are 64-bit when the local header has a ZIP64 field.
Status ZipStreamReader::findDescriptor(ZipEntry& entry, std::uint64_t dataStart, bool zip64) {
    const std::size_t width = zip64 ? 8 : 4;
    const std::size_t length = kDescriptorSignature.size() + 4 + 2 * width;
    // A descriptor is 16 bytes, or 24 with 64-bit sizes; the four bytes after it are needed too,
    // making 20 or 28.
    const std::size_t needed = length + kLocalSignature.size();
    std::string window;  // the archive's bytes from windowStart on
    std::uint64_t windowStart = dataStart;
    for (;;) {
        const std::string_view w = window;
        for (std::size_t k = w.find(kDescriptorSignature); k != std::string_view::npos && k + needed <= w.size();
             k = w.find(kDescriptorSignature, k + 1)) {
            const std::string_view descriptor = w.substr(k, needed);
            const std::string_view following = descriptor.substr(length);
            // With data from 100 on and a signature at 600, the size field must read 500. The
            // signature's bytes can turn up inside compressed data by chance, and this test
            // together with the following header rules such matches out.
            if (le(descriptor, 8, width) == windowStart + k - dataStart &&
                (following == kLocalSignature || following == kCentralSignature)) {
                entry.crc32 = le32(descriptor, 4);
                entry.compressedSize = le(descriptor, 8, width);
                entry.uncompressedSize = le(descriptor, 8 + width, width);
                // Points behind the descriptor, where next() continues and where expectedCrc may
                // still read it.
                entry.dataLimit = windowStart + k + length;
                return {};
            }
        }
        // A signature in the last few bytes waits for the bytes after it.
        const std::size_t kept = std::min(window.size(), needed - 1);
        // Candidates in the last needed - 1 bytes have not been tested in full. A window of 1000
        // with needed at 20 keeps 19 bytes and moves on by 981. windowStart has to be advanced
        // before the erase changes window.size().
        windowStart += window.size() - kept;
        window.erase(0, window.size() - kept);
        const std::uint64_t readTo = windowStart + window.size();
        if (readTo >= source_.size()) return notValid();
        auto more = readExact(source_, readTo,
                              static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, source_.size() - readTo)));
        if (!more) return fail(more.error());
        window += *more;
    }
}

Result<std::unique_ptr<Reader>> ZipStreamReader::openEntry(const ZipEntry& entry) {
    // The base is 0 because next() stores offsets counted from the start of the source.
    return openEntryAt(source_, 0, entry);
}

bool sameLocation(const ZipReader& archive, const ZipEntry& entry, const ZipEntry& local) {
    // An overflowing sum is an empty optional, which equals no offset and so gives false.
    // Comparing dataLimit also means that an archive with unused bytes between two entries does
    // not match.
    return add(archive.baseOffset(), entry.localHeaderOffset) == local.localHeaderOffset && entry.name == local.name &&
           entry.flags == local.flags && entry.method == local.method && entry.crc32 == local.crc32 &&
           entry.compressedSize == local.compressedSize && entry.uncompressedSize == local.uncompressedSize &&
           entry.dataLimit == local.dataLimit;
}

}  // namespace ulmor::package
