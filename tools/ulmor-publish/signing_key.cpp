/*
 * Keeps an Ed25519 seed together with its public key and signs messages with the pair. Both ways
 * of making a key end in fromSeed, so the crypto library is initialised and the public key derived
 * before a key exists. Moves and destruction wipe the seed bytes they would otherwise leave
 * behind.
 */
#include "tools/ulmor-publish/signing_key.h"

#include <utility>

#include "crypto/ed25519_sign.h"
#include "crypto/init.h"
#include "crypto/random.h"
#include "crypto/wipe.h"

namespace ulmor::publish {

using crypto::wipe;

Result<SigningKey> SigningKey::generate() {
    auto seed = crypto::randomBytes(kSeedSize);
    if (!seed) return fail(seed.error());
    auto key = fromSeed(*seed);
    // fromSeed keeps its own copy, so this one is wiped whether or not it succeeded.
    wipe(*seed);
    return key;
}

Result<SigningKey> SigningKey::fromSeed(std::string_view seed) {
    if (auto started = crypto::initialise(); !started) return fail(started.error());
    if (seed.size() != kSeedSize) return fail("invalid Ed25519 private key");
    auto publicKey = crypto::ed25519PublicKey(seed);
    if (!publicKey) return fail(publicKey.error());
    SigningKey key;
    key.seed_ = std::string(seed);
    key.public_ = *std::move(publicKey);
    return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept : seed_(std::move(other.seed_)), public_(std::move(other.public_)) {
    // The standard leaves the contents of a moved-from string unspecified, so the source is wiped
    // explicitly.
    wipe(other.seed_);
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
    // A self-move without this check would wipe the only copy of the seed.
    if (this != &other) {
        // The old seed goes first, because the assignment below may release its buffer without
        // clearing it.
        wipe(seed_);
        seed_ = std::move(other.seed_);
        public_ = std::move(other.public_);
        wipe(other.seed_);
    }
    return *this;
}

SigningKey::~SigningKey() { wipe(seed_); }

Result<std::string> SigningKey::sign(std::string_view message) const {
    return crypto::signEd25519(seed_, public_, message);
}

}  // namespace ulmor::publish
