#include "tools/ulmor-publish/signing_key.h"

#include <gcrypt.h>

#include <utility>

#include "updater/crypto_init.h"
#include "updater/ed25519_sign.h"

namespace ulmor::publish {

void wipe(std::string& secret) noexcept {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

Result<SigningKey> SigningKey::generate() {
    if (auto started = updater::initCrypto(); !started) return fail(started.error());
    std::string seed(kSeedSize, '\0');
    // The strong level is libgcrypt's generator seeded from the system's.
    // The very strong level adds its jitter collector, whose 128 KiB buffer
    // is never released (LeakSanitizer reports it), for no gain in a seed.
    gcry_randomize(seed.data(), seed.size(), GCRY_STRONG_RANDOM);
    auto key = fromSeed(seed);
    wipe(seed);
    return key;
}

Result<SigningKey> SigningKey::fromSeed(std::string_view seed) {
    if (auto started = updater::initCrypto(); !started) return fail(started.error());
    if (seed.size() != kSeedSize) return fail("invalid Ed25519 private key");
    auto publicKey = updater::ed25519PublicKey(seed);
    if (!publicKey) return fail(publicKey.error());
    SigningKey key;
    key.seed_ = std::string(seed);
    key.public_ = *std::move(publicKey);
    return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept : seed_(std::move(other.seed_)), public_(std::move(other.public_)) {
    wipe(other.seed_);
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
    if (this != &other) {
        wipe(seed_);
        seed_ = std::move(other.seed_);
        public_ = std::move(other.public_);
        wipe(other.seed_);
    }
    return *this;
}

SigningKey::~SigningKey() { wipe(seed_); }

Result<std::string> SigningKey::sign(std::string_view message) const {
    return updater::signEd25519(seed_, public_, message);
}

}  // namespace ulmor::publish
