/*
 * Generates RSA-2048 keys and signs with them. A key is held twice: as a libgcrypt S-expression,
 * which signSha256 uses, and as big-endian byte strings, which numbers() hands out. Only generate
 * makes a key from nothing, and it calls initialise first, so signSha256 need not. The
 * S-expression belongs to one RsaKey at a time; a move passes it on and leaves null behind.
 */
#include "crypto/rsa.h"

#include <array>
#include <utility>

#include "crypto/handles.h"
#include "crypto/init.h"

namespace ulmor::crypto {

namespace {

// Must agree with the nbits value in generate, since signatures are padded to this length.
constexpr std::size_t kModulusBytes = 256;  // RSA-2048

// The member is a void pointer so that rsa.h need not include gcrypt.h.
gcry_sexp_t sexp(void* handle) noexcept { return static_cast<gcry_sexp_t>(handle); }

Error cryptoError(std::string_view what, gcry_error_t code) {
    return Error(std::string(what) + ": " + gcry_strerror(code));
}

// The result has no leading zero bytes: 65537 gives 01 00 01. The buffer is allocated by libgcrypt
// and must go back through gcry_free.
std::string magnitude(gcry_mpi_t value) {
    unsigned char* buffer = nullptr;
    std::size_t length = 0;
    if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &buffer, &length, value) != 0) return {};
    std::string bytes(reinterpret_cast<char*>(buffer), length);
    gcry_free(buffer);
    return bytes;
}

Result<RsaNumbers> numbersOf(gcry_sexp_t privateKey) {
    gcry_mpi_t n = nullptr, e = nullptr, d = nullptr, p = nullptr, q = nullptr;
    // Each letter of "nedpq" fills the pointer at the same place in the list, so the two orders
    // must change together. The numbers come back as new objects, which the handles below release.
    if (auto err = gcry_sexp_extract_param(privateKey, "private-key!rsa", "nedpq", &n, &e, &d, &p, &q, nullptr)) {
        return fail(cryptoError("read RSA key", err));
    }
    const Mpi hn(n), he(e), hd(d), hp(p), hq(q);
    // The CRT values are derived here rather than taken from the library,
    // whose coefficient follows its own order of the primes.
    const Mpi pMinus1(gcry_mpi_new(0)), qMinus1(gcry_mpi_new(0));
    gcry_mpi_sub_ui(pMinus1.get(), p, 1);
    gcry_mpi_sub_ui(qMinus1.get(), q, 1);
    const Mpi dp(gcry_mpi_new(0)), dq(gcry_mpi_new(0)), qinv(gcry_mpi_new(0));
    // With p = 11, q = 5 and d = 27, dp is 27 mod 10 = 7, dq is 27 mod 4 = 3 and qinv is 9, since
    // 5 * 9 = 45 = 1 mod 11.
    gcry_mpi_mod(dp.get(), d, pMinus1.get());
    gcry_mpi_mod(dq.get(), d, qMinus1.get());
    if (!gcry_mpi_invm(qinv.get(), q, p)) return fail("read RSA key: primes without an inverse");
    // The values are matched to the fields of RsaNumbers by position.
    return RsaNumbers{magnitude(n), magnitude(e),        magnitude(d),        magnitude(p),
                      magnitude(q), magnitude(dp.get()), magnitude(dq.get()), magnitude(qinv.get())};
}

}  // namespace

RsaKey::RsaKey(void* privateKey, RsaNumbers numbers) noexcept : privateKey_(privateKey), numbers_(std::move(numbers)) {}

RsaKey::RsaKey(RsaKey&& other) noexcept
    : privateKey_(std::exchange(other.privateKey_, nullptr)), numbers_(std::move(other.numbers_)) {}

RsaKey& RsaKey::operator=(RsaKey&& other) noexcept {
    // Without this test a self-assignment would release the S-expression and then keep the dead
    // pointer.
    if (this != &other) {
        gcry_sexp_release(sexp(privateKey_));
        privateKey_ = std::exchange(other.privateKey_, nullptr);
        numbers_ = std::move(other.numbers_);
    }
    return *this;
}

// A moved-from key holds null, which gcry_sexp_release ignores.
RsaKey::~RsaKey() { gcry_sexp_release(sexp(privateKey_)); }

Result<RsaKey> RsaKey::generate() {
    if (auto ready = initialise(); !ready) return std::unexpected(ready.error());
    gcry_sexp_t params = nullptr;
    // The number before each colon is the count of characters after it, 4 for 2048 and 5 for
    // 65537, and has to follow a change of the value.
    if (auto err = gcry_sexp_build(&params, nullptr, "(genkey (rsa (nbits 4:2048) (rsa-use-e 5:65537)))")) {
        return fail(cryptoError("generate RSA key", err));
    }
    const Sexp heldParams(params);
    gcry_sexp_t pair = nullptr;
    if (auto err = gcry_pk_genkey(&pair, params)) return fail(cryptoError("generate RSA key", err));
    const Sexp heldPair(pair);
    // The token found is a new S-expression, so it outlives heldPair.
    Sexp privateKey(gcry_sexp_find_token(pair, "private-key", 0));
    if (!privateKey) return fail("generate RSA key: no private key");
    auto numbers = numbersOf(privateKey.get());
    if (!numbers) return fail(numbers.error());
    // Ownership leaves the handle only here, so the early returns above still release the key.
    return RsaKey(privateKey.release(), *std::move(numbers));
}

Result<std::string> RsaKey::signSha256(std::string_view message) const {
    std::array<unsigned char, 32> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), message.data(), message.size());
    gcry_sexp_t data = nullptr;
    // %b takes an int length and then a pointer. The pkcs1 flag has libgcrypt build the padding
    // around the digest.
    if (auto err = gcry_sexp_build(&data, nullptr, "(data (flags pkcs1) (hash sha256 %b))", int{digest.size()},
                                   digest.data())) {
        return fail(cryptoError("sign certificate", err));
    }
    const Sexp heldData(data);
    gcry_sexp_t signature = nullptr;
    if (auto err = gcry_pk_sign(&signature, data, sexp(privateKey_))) {
        return fail(cryptoError("sign certificate", err));
    }
    const Sexp heldSignature(signature);
    gcry_mpi_t s = nullptr;
    if (auto err = gcry_sexp_extract_param(signature, "sig-val!rsa", "s", &s, nullptr)) {
        return fail(cryptoError("sign certificate", err));
    }
    const Mpi heldS(s);
    std::string bytes = magnitude(s);
    // Also keeps the subtraction below from wrapping around. A signature of 255 bytes gets one
    // zero byte in front.
    if (bytes.size() > kModulusBytes) return fail("sign certificate: signature longer than the modulus");
    return std::string(kModulusBytes - bytes.size(), '\0') + bytes;
}

}  // namespace ulmor::crypto
