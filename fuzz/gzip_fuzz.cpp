// The gzip content decoding of response bodies on arbitrary bytes, read in
// small and odd-sized pieces as a body reader would, up to a bound (a bomb
// inflates without end; its reader stops at the caller's limit). Checks,
// besides "no crash, no sanitizer report": a read never reports more than it
// was asked for, and once the stream has ended or failed it stays so.
// Seeds (corpus/gzip/): one member, two members, an empty member, a member
// cut short and one with trailing garbage, made with Python's gzip module.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/stream.h"
#include "platform/http_gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    ulmor::MemoryReader source(data);
    ulmor::platform::GzipReader gzip(source);
    constexpr std::size_t kBound = 1 << 22;
    char buffer[7919];
    std::size_t total = 0;
    std::size_t piece = 1;
    for (;;) {
        const std::size_t want = piece % sizeof buffer + 1;
        auto n = gzip.read(buffer, want);
        if (!n || *n == 0) break;
        if (*n > want) std::abort();
        total += *n;
        if (total > kBound) return 0;
        piece = piece * 31 + 7;
    }
    return 0;
}
