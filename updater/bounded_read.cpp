#include "updater/bounded_read.h"

#include <algorithm>

namespace ulmor::updater {

Result<std::string> ReadBounded(Reader& stream, std::int64_t limit) {
    if (limit < 0 || limit > kEnvelopeByteLimit) return fail("invalid read limit");
    // Room for limit + 1 bytes is reserved once (pages that are never
    // written cost nothing) and filled in steps.
    constexpr std::size_t kStep = std::size_t{256} * 1024;
    const auto cap = static_cast<std::size_t>(limit) + 1;
    std::string out;
    out.reserve(cap);
    std::size_t got = 0;
    while (got < cap) {
        if (out.size() == got) out.resize(std::min(cap, got + kStep));
        auto n = stream.read(out.data() + got, out.size() - got);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        got += *n;
    }
    if (got > static_cast<std::size_t>(limit)) return fail("input exceeds byte limit");
    out.resize(got);
    return out;
}

}  // namespace ulmor::updater
