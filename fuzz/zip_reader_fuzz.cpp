// The ZIP reader and the per-entry tests of package extraction over any
// bytes: the central directory, then every entry's stream read to its end.
// Reads stop at a budget so that a small input claiming huge entries stays
// fast; every outcome must be a value, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/ulmor-launcher/unpack.h"
#include "cmd/ulmor-launcher/zip_reader.h"

namespace {

constexpr std::size_t kReadBudget = std::size_t{4} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ulmor::launcher;
    auto reader = ZipReader::openMemory(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!reader) return 0;
    std::size_t budget = kReadBudget;
    std::uint64_t total = 0;
    char buffer[4096];
    for (const ZipEntry& entry : reader->entries()) {
        (void)admitEntry(entry, total);
        auto stream = reader->openEntry(entry);
        if (!stream) continue;
        std::uint64_t produced = 0;
        while (budget > 0) {
            auto n = (*stream)->read(buffer, sizeof buffer < budget ? sizeof buffer : budget);
            if (!n || *n == 0) break;
            produced += *n;
            budget -= *n;
            // The stream never yields more than the entry declares.
            if (produced > entry.uncompressedSize) __builtin_trap();
        }
        if (budget == 0) break;
    }
    return 0;
}
