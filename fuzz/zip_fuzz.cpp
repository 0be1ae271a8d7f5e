// The ZIP reader on arbitrary bytes held in memory: the central directory,
// then every entry's data stream read to its end with the limit that unpack
// uses (declared size + 1), and the entry tests that unpack runs before it
// creates a file; then the same bytes read front to back from the local
// headers, as they are while a download brings them. Checks, besides "no
// crash, no sanitizer report": no stream yields more than its entry's
// declared size, and an entry read front to back that the central
// directory describes the same way (sameLocation) gives the same bytes and
// the same outcome both ways.
// Seeds (corpus/zip/): the archives of tests/data/zip (Info-ZIP, streamed,
// ZIP64) and a few small ones made with Python's zipfile: a stored entry,
// the same with its CRC-32 broken, a Unix symbolic link beside a deflated
// file, a directory entry.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "package/unpack.h"
#include "package/zip_reader.h"

namespace {

using namespace ulmor::package;

// What the entry's stream gives, read with unpack's limit (declared size
// + 1), and whether it ended well; empty when it does not open.
struct Drained {
    bool opened = false;
    bool ok = false;
    std::string bytes;
    bool operator==(const Drained&) const = default;
};

Drained drain(ulmor::Result<std::unique_ptr<ulmor::Reader>> stream, const ZipEntry& entry) {
    Drained out;
    if (!stream) return out;
    out.opened = true;
    // Large declared sizes are fine: the data ends with the input.
    const std::uint64_t limit = entry.uncompressedSize + 1;
    char buffer[4096];
    while (out.bytes.size() < limit) {
        const std::size_t want = std::min<std::uint64_t>(sizeof buffer, limit - out.bytes.size());
        auto n = (*stream)->read(buffer, want);
        if (!n) return out;
        if (*n == 0) break;
        out.bytes.append(buffer, *n);
        if (out.bytes.size() > entry.uncompressedSize) std::abort();
    }
    out.ok = true;
    return out;
}

void compareFrontToBack(std::string_view data, ZipReader& zip) {
    const std::unique_ptr<ZipSource> source = memorySource(data);
    ZipStreamReader stream(*source);
    for (int i = 0; i < 64; ++i) {
        auto next = stream.next();
        if (!next) return;
        const std::optional<ZipEntry>& found = *next;
        if (!found) return;
        const ZipEntry& local = *found;
        for (const ZipEntry& entry : zip.entries()) {
            if (!sameLocation(zip, entry, local)) continue;
            if (drain(stream.openEntry(local), local) != drain(zip.openEntry(entry), entry)) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    auto zip = ZipReader::openMemory(data);
    if (!zip) return 0;
    if (zip->entries().size() > size) std::abort();  // each header takes bytes
    std::uint64_t total = 0;
    for (const ZipEntry& entry : zip->entries()) {
        (void)admitEntry(entry, total);
        (void)drain(zip->openEntry(entry), entry);
    }
    compareFrontToBack(data, *zip);
    return 0;
}
