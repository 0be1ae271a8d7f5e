#include "crypto/random.h"

#include <gcrypt.h>

#include "crypto/init.h"

namespace ulmor::crypto {

Result<std::string> randomBytes(std::size_t count) {
    if (auto started = initialise(); !started) return std::unexpected(started.error());
    std::string bytes(count, '\0');
    // The strong level is libgcrypt's generator seeded from the system's.
    // The very strong level adds its jitter collector, whose 128 KiB buffer
    // is never released (LeakSanitizer reports it), for no gain here.
    gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
    return bytes;
}

Result<std::uint32_t> randomNumber() {
    if (auto started = initialise(); !started) return std::unexpected(started.error());
    std::uint32_t n = 0;
    gcry_randomize(&n, sizeof n, GCRY_STRONG_RANDOM);
    return n;
}

}  // namespace ulmor::crypto
