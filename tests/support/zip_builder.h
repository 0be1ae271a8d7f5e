// A small ZIP writer for tests: archives built in memory with every field
// under the test's control, so hostile layouts need no committed binaries.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/deflate.h"

namespace ulmor::testing {

inline constexpr std::uint32_t kUnixFile = 0100644u << 16;
inline constexpr std::uint32_t kUnixExecutable = 0100755u << 16;
inline constexpr std::uint32_t kUnixDirectory = 040755u << 16;
inline constexpr std::uint32_t kUnixSymlink = 0120777u << 16;
inline constexpr std::uint32_t kUnixFifo = 010644u << 16;
inline constexpr std::uint16_t kMadeByUnix = 0x031E;
inline constexpr std::uint16_t kMadeByDos = 0x0014;

// One entry; the setters return the item so a case reads as one expression.
struct ZipItem {
    explicit ZipItem(std::string entryName, std::string entryData = {})
        : name(std::move(entryName)), data(std::move(entryData)) {}

    ZipItem& stored() { return withMethod(0); }
    // 0 stored, 8 deflated; with any other method the data is written as it is.
    ZipItem& withMethod(std::uint16_t value) {
        method = value;
        return *this;
    }
    ZipItem& madeBy(std::uint16_t version, std::uint32_t attributes) {
        versionMadeBy = version;
        externalAttributes = attributes;
        return *this;
    }
    ZipItem& attributes(std::uint32_t value) { return madeBy(versionMadeBy, value); }
    // Sizes and CRC-32 after the data (flag bit 3), with its own CRC-32 if given.
    ZipItem& withDescriptor(std::optional<std::uint32_t> crc = std::nullopt) {
        descriptor = true;
        descriptorCrc = crc;
        return *this;
    }
    ZipItem& declaring(std::uint64_t size) {
        declaredSize = size;
        return *this;
    }
    ZipItem& withCrc(std::uint32_t crc) {
        declaredCrc = crc;
        return *this;
    }
    // Flag bit 0; the data stays as it is (the reader must refuse to open it).
    ZipItem& encrypted() {
        encryptedFlag = true;
        return *this;
    }

    std::string name;
    std::string data;
    std::uint16_t method = 8;
    std::uint16_t versionMadeBy = kMadeByUnix;
    std::uint32_t externalAttributes = kUnixFile;
    bool descriptor = false;
    bool encryptedFlag = false;
    std::optional<std::uint64_t> declaredSize;   // instead of the real uncompressed size
    std::optional<std::uint32_t> declaredCrc;    // in the headers (and the descriptor)
    std::optional<std::uint32_t> descriptorCrc;  // in the descriptor only
};

inline std::uint32_t crcOf(std::string_view data) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Bytes that deflate a little, unlike a run of one letter, and differ per seed.
inline std::string varied(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761U + 1;
    for (char& c : bytes) {
        state = state * 1103515245U + 12345U;
        c = static_cast<char>('a' + (state >> 16) % 8);
    }
    return bytes;
}

class ZipBuilder {
public:
    ZipBuilder& add(ZipItem item) {
        items_.push_back(std::move(item));
        return *this;
    }
    // A plain deflated Unix file.
    ZipBuilder& file(std::string name, std::string data) { return add(ZipItem(std::move(name), std::move(data))); }

    // With zip64, every size and offset goes into the ZIP64 extra field and
    // the ZIP64 end records are written.
    [[nodiscard]] std::string build(bool zip64 = false, std::string_view comment = {}) const {
        std::string out;
        std::string central;
        for (const ZipItem& item : items_) {
            const std::string payload = item.method == 8 ? deflateRaw(item.data) : item.data;
            const std::uint64_t size = item.declaredSize.value_or(item.data.size());
            const std::uint32_t crc = item.declaredCrc.value_or(crcOf(item.data));
            const std::uint64_t offset = out.size();
            const std::uint16_t flags = (item.descriptor ? 0x0008 : 0) | (item.encryptedFlag ? 0x0001 : 0);
            std::string extra;
            if (zip64) {
                put(extra, 0x0001, 2);
                put(extra, 24, 2);
                put(extra, size, 8);
                put(extra, payload.size(), 8);
                put(extra, offset, 8);
            }
            auto sized = [&](std::uint64_t v) { return zip64 ? 0xFFFFFFFFu : v; };

            out += "PK\x03\x04";
            put(out, zip64 ? 45 : 20, 2);
            put(out, flags, 2);
            put(out, item.method, 2);
            put(out, 0, 4);  // time and date
            put(out, item.descriptor ? 0 : crc, 4);
            put(out, item.descriptor ? 0 : sized(payload.size()), 4);
            put(out, item.descriptor ? 0 : sized(size), 4);
            put(out, item.name.size(), 2);
            put(out, zip64 ? 20 : 0, 2);
            out += item.name;
            if (zip64) {
                put(out, 0x0001, 2);
                put(out, 16, 2);
                put(out, size, 8);
                put(out, payload.size(), 8);
            }
            out += payload;
            if (item.descriptor) {
                out += "PK\x07\x08";
                put(out, item.descriptorCrc.value_or(crc), 4);
                put(out, payload.size(), zip64 ? 8 : 4);
                put(out, size, zip64 ? 8 : 4);
            }

            central += "PK\x01\x02";
            put(central, item.versionMadeBy, 2);
            put(central, zip64 ? 45 : 20, 2);
            put(central, flags, 2);
            put(central, item.method, 2);
            put(central, 0, 4);
            put(central, crc, 4);
            put(central, sized(payload.size()), 4);
            put(central, sized(size), 4);
            put(central, item.name.size(), 2);
            put(central, extra.size(), 2);
            put(central, 0, 2);  // comment
            put(central, 0, 2);  // disk
            put(central, 0, 2);  // internal attributes
            put(central, item.externalAttributes, 4);
            put(central, sized(offset), 4);
            central += item.name;
            central += extra;
        }
        const std::uint64_t centralOffset = out.size();
        out += central;
        if (zip64) {
            const std::uint64_t recordOffset = out.size();
            out += "PK\x06\x06";
            put(out, 44, 8);
            put(out, 45, 2);
            put(out, 45, 2);
            put(out, 0, 4);
            put(out, 0, 4);
            put(out, items_.size(), 8);
            put(out, items_.size(), 8);
            put(out, central.size(), 8);
            put(out, centralOffset, 8);
            out += "PK\x06\x07";
            put(out, 0, 4);
            put(out, recordOffset, 8);
            put(out, 1, 4);
        }
        out += "PK\x05\x06";
        put(out, 0, 4);
        put(out, zip64 ? 0xFFFF : items_.size(), 2);
        put(out, zip64 ? 0xFFFF : items_.size(), 2);
        put(out, zip64 ? 0xFFFFFFFF : central.size(), 4);
        put(out, zip64 ? 0xFFFFFFFF : centralOffset, 4);
        put(out, comment.size(), 2);
        out += comment;
        return out;
    }

private:
    static void put(std::string& out, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    std::vector<ZipItem> items_;
};

}  // namespace ulmor::testing
