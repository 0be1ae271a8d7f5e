// The ZIP reader on arbitrary bytes held in memory: the central directory,
// then every entry's data stream read to its end with the limit that unpack
// uses (declared size + 1), and the entry tests that unpack runs before it
// creates a file. Checks, besides "no crash, no sanitizer report": no stream
// yields more than its entry's declared size.
// Seeds (corpus/zip/): the archives of tests/data/zip (Info-ZIP, streamed,
// ZIP64) and a few small ones made with Python's zipfile: a stored entry,
// the same with its CRC-32 broken, a Unix symbolic link beside a deflated
// file, a directory entry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "package/unpack.h"
#include "package/zip_reader.h"

namespace {

using namespace ulmor::package;

void drain(ZipReader& zip, const ZipEntry& entry) {
    auto stream = zip.openEntry(entry);
    if (!stream) return;
    // Large declared sizes are fine: the data ends with the input.
    const std::uint64_t limit = entry.uncompressedSize + 1;
    std::uint64_t total = 0;
    char buffer[4096];
    while (total < limit) {
        const std::size_t want = std::min<std::uint64_t>(sizeof buffer, limit - total);
        auto n = (*stream)->read(buffer, want);
        if (!n || *n == 0) break;
        total += *n;
        if (total > entry.uncompressedSize) std::abort();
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
        drain(*zip, entry);
    }
    return 0;
}
