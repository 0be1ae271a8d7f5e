// Pure Ed25519 signature verification (RFC 8032 section 5.1.7) through
// libgcrypt, with the strict decoding rules that libgcrypt 1.10 lacks.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ulmor::crypto {

// True when `signature` (R || S, 64 bytes) is a valid pure Ed25519
// signature of `message` under `publicKey` (32 bytes). Refused before
// libgcrypt is asked (see ed25519.cpp for why each check is ours):
// - wrong lengths;
// - S not below the group order L (libgcrypt 1.10 accepts S + nL);
// - R or the key not canonically encoded: y >= p, or x = 0 with the sign
//   bit set;
// - a key that is no curve point, or a point of small order;
// - a key with a coordinate below 2^192, which makes libgcrypt 1.10 abort
//   the process ("mulm_25519: different sizes"); no real key is such a
//   point (the chance is about 2^-62).
// The error side is used only when libgcrypt cannot be initialised.
[[nodiscard]] Result<bool> verifyEd25519(std::string_view publicKey, std::string_view message,
                                         std::string_view signature);

namespace ed25519_detail {
// The encoding checks alone, for tests: y < p and not (x = 0 with the sign
// bit), decided from the bytes (x = 0 exactly when y = 1 or y = p - 1).
[[nodiscard]] bool canonicalPointEncoding(std::string_view point) noexcept;
// S < L for the 32 little-endian bytes of S.
[[nodiscard]] bool scalarBelowOrder(std::string_view scalar) noexcept;
// The key checks: canonical, on the curve, not of small order, both
// coordinates at least 2^192.
[[nodiscard]] bool usablePublicKey(std::string_view publicKey) noexcept;
}  // namespace ed25519_detail

}  // namespace ulmor::crypto
