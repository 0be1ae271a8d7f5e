// The release signing key: an Ed25519 private key (its 32-byte seed) and
// the public key derived from it. Signing is pure Ed25519 (RFC 8032): no
// pre-hashing and no context string, as the launcher verifies it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::publish {

class SigningKey {
public:
    static constexpr std::size_t kSeedSize = 32;

    // A new key from the strong random generator.
    [[nodiscard]] static Result<SigningKey> generate();
    // Error: "invalid Ed25519 private key" unless the seed has 32 bytes.
    [[nodiscard]] static Result<SigningKey> fromSeed(std::string_view seed);

    SigningKey(SigningKey&& other) noexcept;
    SigningKey& operator=(SigningKey&& other) noexcept;
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    // Overwrites the seed before its memory is released.
    ~SigningKey();

    // The secret; only the key file writer should look at it.
    [[nodiscard]] const std::string& seed() const noexcept { return seed_; }
    // 32 bytes.
    [[nodiscard]] const std::string& publicKey() const noexcept { return public_; }

    // The 64-byte signature of the message.
    [[nodiscard]] Result<std::string> sign(std::string_view message) const;

private:
    SigningKey() = default;

    std::string seed_;
    std::string public_;
};

}  // namespace ulmor::publish
