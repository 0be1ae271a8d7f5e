#include "tools/ulmor-publish/signing_key.h"

#include <gcrypt.h>

#include <climits>
#include <memory>
#include <utility>

#include "tools/ulmor-publish/crypto_start.h"

namespace ulmor::publish {

namespace {

Error gcryptError(std::string_view what, gcry_error_t code) {
    return Error(std::string(what) + ": " + gcry_strerror(code));
}

struct SexpDeleter {
    void operator()(gcry_sexp_t s) const noexcept { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpDeleter>;

Result<Sexp> privateKeySexp(const std::string& seed) {
    gcry_sexp_t key = nullptr;
    const gcry_error_t err = gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                                             static_cast<int>(seed.size()), seed.data());
    if (err) return fail(gcryptError("Ed25519 key", err));
    return Sexp(key);
}

Result<std::string> derivePublicKey(const std::string& seed) {
    auto key = privateKeySexp(seed);
    if (!key) return fail(key.error());
    gcry_ctx_t ctx = nullptr;
    if (const gcry_error_t err = gcry_mpi_ec_new(&ctx, key->get(), nullptr); err) {
        return fail(gcryptError("Ed25519 key", err));
    }
    // "q@eddsa" computes the public point from the secret and returns it
    // in the 32-byte EdDSA encoding.
    gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
    gcry_ctx_release(ctx);
    if (q == nullptr) return fail("Ed25519 key: cannot derive the public key");
    unsigned int bits = 0;
    const auto* bytes = static_cast<const char*>(gcry_mpi_get_opaque(q, &bits));
    std::string publicKey = bytes != nullptr && bits == 256 ? std::string(bytes, 32) : std::string();
    gcry_mpi_release(q);
    if (publicKey.empty()) return fail("Ed25519 key: cannot derive the public key");
    return publicKey;
}

// One of the two 32-byte halves of an EdDSA signature S-expression.
std::string signatureHalf(gcry_sexp_t signature, const char* name) {
    const Sexp half(gcry_sexp_find_token(signature, name, 0));
    if (!half) return {};
    std::size_t size = 0;
    const char* data = gcry_sexp_nth_data(half.get(), 1, &size);
    if (data == nullptr || size != 32) return {};
    return std::string(data, size);
}

}  // namespace

void wipe(std::string& secret) noexcept {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

Result<SigningKey> SigningKey::generate() {
    if (auto started = startCrypto(); !started) return fail(started.error());
    std::string seed(kSeedSize, '\0');
    gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
    auto key = fromSeed(seed);
    wipe(seed);
    return key;
}

Result<SigningKey> SigningKey::fromSeed(std::string_view seed) {
    if (auto started = startCrypto(); !started) return fail(started.error());
    if (seed.size() != kSeedSize) return fail("invalid Ed25519 private key");
    SigningKey key;
    key.seed_ = std::string(seed);
    auto publicKey = derivePublicKey(key.seed_);
    if (!publicKey) return fail(publicKey.error());
    key.public_ = *std::move(publicKey);
    return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept
    : seed_(std::move(other.seed_)), public_(std::move(other.public_)) {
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
    if (message.size() > INT_MAX) return fail("Ed25519 signing: message too long");
    auto key = privateKeySexp(seed_);
    if (!key) return fail(key.error());
    gcry_sexp_t data = nullptr;
    // "(flags eddsa)" with SHA-512 is pure Ed25519 over the message itself.
    if (const gcry_error_t err = gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                                                 static_cast<int>(message.size()), message.data());
        err) {
        return fail(gcryptError("Ed25519 signing", err));
    }
    const Sexp dataSexp(data);
    gcry_sexp_t signature = nullptr;
    if (const gcry_error_t err = gcry_pk_sign(&signature, dataSexp.get(), key->get()); err) {
        return fail(gcryptError("Ed25519 signing", err));
    }
    const Sexp signatureSexp(signature);
    const std::string r = signatureHalf(signature, "r");
    const std::string s = signatureHalf(signature, "s");
    if (r.empty() || s.empty()) return fail("Ed25519 signing: unexpected signature form");
    return r + s;
}

}  // namespace ulmor::publish
