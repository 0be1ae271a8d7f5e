// Test-only helpers: a fixed signing key (through crypto/ed25519_sign.h,
// which signs with libgcrypt's primitives) and builders of payloads and
// signed envelopes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "updater/manifest.h"

namespace ulmor::updater::testing {

struct SigningKey {
    std::string seed;       // 32 bytes
    std::string publicKey;  // 32 bytes
};

// The key of a 32-byte seed (RFC 8032 section 5.1.5).
[[nodiscard]] SigningKey keyFromSeed(std::string_view seed);
// A fixed key for tests, from the seed 0x01 0x02 ... 0x20.
[[nodiscard]] const SigningKey& testKey();
// R || S, 64 bytes.
[[nodiscard]] std::string sign(const SigningKey& key, std::string_view message);

[[nodiscard]] std::string unhex(std::string_view hex);

// The payload JSON of a manifest, members in the order of the record.
[[nodiscard]] std::string payloadJson(const Manifest& m);
// {"schema":...,"payload":"<base64>","signature":"<base64>"}
[[nodiscard]] std::string envelopeJson(std::string_view payload, std::string_view signature,
                                       std::string_view schema = "ulmor.update.v1");
// A signed envelope of the payload with testKey().
[[nodiscard]] std::string signedEnvelope(std::string_view payload);

}  // namespace ulmor::updater::testing
