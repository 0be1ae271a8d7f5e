// Streaming SHA-256 (FIPS 180-4) through libgcrypt.
//
//   auto hasher = Sha256::create();      // Result<Sha256>
//   if (!hasher) return fail(hasher.error());
//   hasher->update(chunk); ...
//   std::string hex = hasher->finishHex();  // 64 lower-case hex digits
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    // Fails only when libgcrypt cannot be initialised or has no SHA-256.
    [[nodiscard]] static Result<Sha256> create();

    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(std::string_view bytes) noexcept;
    // The digest of everything fed so far; the hasher then starts afresh.
    [[nodiscard]] Sha256Digest finish() noexcept;
    // The same as lower-case hexadecimal text.
    [[nodiscard]] std::string finishHex();

private:
    explicit Sha256(void* handle) noexcept : handle_(handle) {}
    void* handle_;  // gcry_md_hd_t
};

// The digest of a whole byte string, as hexadecimal text.
[[nodiscard]] Result<std::string> sha256Hex(std::string_view bytes);

}  // namespace ulmor::crypto
