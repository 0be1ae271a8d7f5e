// RSA-2048 keys for the TLS identity of installed releases: generation and
// PKCS #1 v1.5 signatures with SHA-256.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::crypto {

// The key's numbers as PKCS #1 lists them, each a big-endian magnitude.
struct RsaNumbers {
    std::string n, e, d, p, q, dp, dq, qinv;
};

class RsaKey {
public:
    // A new 2048-bit key with the public exponent 65537.
    [[nodiscard]] static Result<RsaKey> generate();

    RsaKey(RsaKey&& other) noexcept;
    RsaKey& operator=(RsaKey&& other) noexcept;
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;
    ~RsaKey();

    [[nodiscard]] const RsaNumbers& numbers() const noexcept { return numbers_; }

    // The PKCS #1 v1.5 signature of SHA-256(message), as many bytes as the
    // modulus.
    [[nodiscard]] Result<std::string> signSha256(std::string_view message) const;

private:
    RsaKey(void* privateKey, RsaNumbers numbers) noexcept;

    void* privateKey_;  // gcry_sexp_t
    RsaNumbers numbers_;
};

}  // namespace ulmor::crypto
