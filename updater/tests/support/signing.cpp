/*
 * Makes the keys, signatures and envelopes that the updater tests feed to the verifier. A seed is
 * expanded to a secret scalar and a prefix; keyFromSeed derives the public key from the scalar,
 * and sign uses both for an Ed25519 signature. payloadJson and envelopeJson write the text around
 * it. Big numbers are passed as raw handles that the receiver must release, and expand has to run
 * before other libgcrypt work because it initialises the library.
 */
#include "updater/tests/support/signing.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "updater/base64.h"
#include "updater/crypto_init.h"
#include "updater/json_writer.h"

namespace ulmor::updater::testing {

namespace {

// RFC 8032 section 5.1.6 signing with libgcrypt's big numbers and point
// arithmetic, and SHA-512 streamed through gcry_md (gcry_pk_sign cannot
// take a message of 64 KiB or more: libgcrypt keeps S-expression data
// lengths in 16 bits).

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "test signing: %s\n", what);
    std::abort();
}

// The order L of the base point: the leading 1 with 63 hex digits after it stands for 2^252, to
// which the lower half adds the rest.
constexpr char kOrderHex[] = "1000000000000000000000000000000014DEF9DEA2F79CD65812631A5CF5D3ED";

std::string sha512(std::initializer_list<std::string_view> parts) {
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_SHA512, 0) != 0) die("sha512");
    // Feeding the parts in turn hashes their concatenation without building it in memory.
    for (std::string_view part : parts) gcry_md_write(md, part.data(), part.size());
    // The digest buffer belongs to the handle, so its 64 bytes are copied out before the handle is
    // closed.
    std::string out(reinterpret_cast<const char*>(gcry_md_read(md, GCRY_MD_SHA512)), 64);
    gcry_md_close(md);
    return out;
}

gcry_mpi_t fromLittleEndian(std::string_view bytes) {
    // GCRYMPI_FMT_USG reads the most significant byte first, hence the reversal. The caller
    // releases the number.
    std::string be(bytes.rbegin(), bytes.rend());
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr) != 0) die("scan");
    return m;
}

std::string toLittleEndian32(gcry_mpi_t m) {
    unsigned char be[32] = {};
    std::size_t n = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, be, sizeof be, &n, m) != 0) die("print");
    std::string out(32, '\0');
    // The printed form drops leading zero bytes, so n can be below 32. The number 0x0102 prints as
    // 01 02 and becomes 02 01 followed by 30 zeros.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(be[n - 1 - i]);
    return out;
}

gcry_mpi_t order() {
    gcry_mpi_t l = nullptr;
    if (gcry_mpi_scan(&l, GCRYMPI_FMT_HEX, kOrderHex, 0, nullptr) != 0) die("order");
    return l;
}

// SHA-512 of the parts as a number mod L.
gcry_mpi_t hashScalar(std::initializer_list<std::string_view> parts) {
    gcry_mpi_t h = fromLittleEndian(sha512(parts));
    gcry_mpi_t l = order();
    gcry_mpi_mod(h, h, l);
    gcry_mpi_release(l);
    return h;
}

// The encoding of [n]B.
std::string encodeMultiple(gcry_mpi_t n) {
    gcry_ctx_t ctx = nullptr;
    if (gcry_mpi_ec_new(&ctx, nullptr, "Ed25519") != 0) die("context");
    // The last argument asks for a copy of the base point, which is why g is released separately
    // below.
    gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ctx, 1);
    gcry_mpi_point_t p = gcry_mpi_point_new(0);
    gcry_mpi_ec_mul(p, n, g, ctx);
    gcry_mpi_t x = gcry_mpi_new(0), y = gcry_mpi_new(0);
    if (gcry_mpi_ec_get_affine(x, y, p, ctx) != 0) die("affine");
    std::string out = toLittleEndian32(y);
    // The encoding is y with the lowest bit of x in the top bit of the last byte. That bit is free
    // because y is below 2^255.
    if (gcry_mpi_test_bit(x, 0)) out[31] = static_cast<char>(static_cast<unsigned char>(out[31]) | 0x80);
    gcry_mpi_release(x);
    gcry_mpi_release(y);
    gcry_mpi_point_release(p);
    gcry_mpi_point_release(g);
    gcry_ctx_release(ctx);
    return out;
}

struct Expanded {
    // Nothing frees this automatically; whoever calls expand releases it.
    gcry_mpi_t a;        // the clamped secret scalar
    std::string prefix;  // the second half of SHA-512(seed)
};

Expanded expand(std::string_view seed) {
    if (!initCrypto()) die("libgcrypt");
    std::string h = sha512({seed});
    // Clamping clears the three lowest bits and the highest bit and sets bit 254: a first byte of
    // FF becomes F8, and a last byte of 00 becomes 40.
    h[0] = static_cast<char>(static_cast<unsigned char>(h[0]) & 248);
    h[31] = static_cast<char>((static_cast<unsigned char>(h[31]) & 127) | 64);
    return {fromLittleEndian(std::string_view(h).substr(0, 32)), h.substr(32)};
}

}  // namespace

std::string unhex(std::string_view hex) {
    std::string out;
    // Expects hex digits and checks nothing. Setting bit 0x20 folds upper case to lower, so 'A'
    // and 'a' both give 10. A leftover odd digit is ignored: "4aF" yields the single byte 4A.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
    }
    return out;
}

SigningKey keyFromSeed(std::string_view seed) {
    Expanded e = expand(seed);
    SigningKey key{std::string(seed), encodeMultiple(e.a)};
    gcry_mpi_release(e.a);
    return key;
}

const SigningKey& testKey() {
    // Built on first use from the bytes 1 to 32, so each run signs with the same key.
    static const SigningKey key = [] {
        std::string seed;
        for (int i = 1; i <= 32; ++i) seed += static_cast<char>(i);
        return keyFromSeed(seed);
    }();
    return key;
}

std::string sign(const SigningKey& key, std::string_view message) {
    Expanded e = expand(key.seed);
    // The nonce comes from the prefix and the message, not from a random source, so equal inputs
    // give equal signatures.
    gcry_mpi_t r = hashScalar({e.prefix, message});
    const std::string R = encodeMultiple(r);
    gcry_mpi_t k = hashScalar({R, key.publicKey, message});
    gcry_mpi_t l = order();
    gcry_mpi_t s = gcry_mpi_new(0);
    // Computes s = k * a + r mod L; the signature is R followed by s, 32 bytes each.
    gcry_mpi_mulm(s, k, e.a, l);
    gcry_mpi_addm(s, s, r, l);
    std::string out = R + toLittleEndian32(s);
    for (gcry_mpi_t m : {e.a, r, k, l, s}) gcry_mpi_release(m);
    return out;
}

// Writes the fields as given, without judging them, so a test can sign a manifest that must be
// refused, such as one for another channel.
std::string payloadJson(const Manifest& m) {
    json::Writer w;
    w.beginObject()
        .member("schema", m.Schema)
        .member("channel", m.Channel)
        .member("version", m.Version)
        .member("issued_at", formatRfc3339(m.IssuedAt))
        .member("expires_at", formatRfc3339(m.ExpiresAt))
        .member("key_id", m.KeyID)
        .key("artifacts")
        .beginArray();
    for (const Artifact& a : m.Artifacts) {
        w.beginObject().member("path", a.Path).member("size", a.Size).member("sha256", a.SHA256).endObject();
    }
    w.endArray().endObject();
    return w.take();
}

std::string envelopeJson(std::string_view payload, std::string_view signature, std::string_view schema) {
    json::Writer w;
    w.beginObject()
        .member("schema", schema)
        .member("payload", encodeBase64(payload))
        .member("signature", encodeBase64(signature))
        .endObject();
    return w.take();
}

// The signature covers the payload's own bytes, not their Base64 form in the envelope.
std::string signedEnvelope(std::string_view payload) { return envelopeJson(payload, sign(testKey(), payload)); }

}  // namespace ulmor::updater::testing
