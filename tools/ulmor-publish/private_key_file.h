// The private key file: PKCS #8 in PEM ("-----BEGIN PRIVATE KEY-----"),
// laid out for Ed25519 as RFC 8410 does: algorithm 1.3.101.112 and the
// 32-byte seed in an OCTET STRING inside the privateKey OCTET STRING. The
// openssl CLI reads these files, and its Ed25519 keys are read here.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/ulmor-publish/signing_key.h"

namespace ulmor::publish {

// The PEM text of the key. It holds the secret: write it to a 0600 file only.
[[nodiscard]] std::string encodePrivateKeyPem(const SigningKey& key);

// Reads a PEM "PRIVATE KEY" of version 1 or 2 (with or without the public
// key, which must then match the seed). Error: "not an Ed25519 private key
// in PKCS #8 PEM form" (the secret never appears in a message).
[[nodiscard]] Result<SigningKey> decodePrivateKeyPem(std::string_view pem);

// A new file with permission bits 0600; an existing file is never replaced.
[[nodiscard]] Status writePrivateKeyFile(std::string_view path, const SigningKey& key);

// "PATH: not an Ed25519 private key in PKCS #8 PEM form" or the read error.
[[nodiscard]] Result<SigningKey> readPrivateKeyFile(std::string_view path);

}  // namespace ulmor::publish
