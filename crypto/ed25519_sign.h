// Pure Ed25519 signing (RFC 8032 section 5.1.6) for ulmor-publish and the
// tests. Not used by the launcher; kept apart so that it is not linked in.
//
// Why not gcry_pk_sign: libgcrypt 1.10 keeps S-expression data lengths in
// 16 bits, so a message of 64 KiB or more (a manifest payload may have up to
// 1 MiB) is signed wrongly or aborts the process. This signer streams the
// message through SHA-512 (gcry_md) and uses libgcrypt's point arithmetic.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::crypto {

// The 32-byte public key of a 32-byte seed (the RFC 8032 private key).
// Error: "invalid Ed25519 private key" for a seed of another length, or
// libgcrypt's initialisation error.
[[nodiscard]] Result<std::string> ed25519PublicKey(std::string_view seed);

// The 64-byte signature R || S of the message. The public key is derived
// from the seed (pass it when known to save one scalar multiplication).
[[nodiscard]] Result<std::string> signEd25519(std::string_view seed, std::string_view message);
[[nodiscard]] Result<std::string> signEd25519(std::string_view seed, std::string_view publicKey,
                                              std::string_view message);

}  // namespace ulmor::crypto
