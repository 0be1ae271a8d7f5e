/*
 * Derives Ed25519 public keys and signatures from a 32-byte seed. Both start in expand, which
 * initialises libgcrypt and turns the seed into the scalar a and the prefix; hashScalar and
 * encodeMultiple call libgcrypt without that step, so they must run after it. Ed25519 strings are
 * little-endian while libgcrypt reads and prints big-endian, so numbers cross over through
 * fromLittleEndian and toLittleEndian32. These helpers report failure as a null Mpi or an empty
 * string, which their callers check and turn into an error.
 */
#include "crypto/ed25519_sign.h"

#include <initializer_list>

#include "crypto/handles.h"
#include "crypto/init.h"
#include "crypto/wipe.h"

namespace ulmor::crypto {

namespace {

// The group order L, most significant digit first. The scans pass length 0 because GCRYMPI_FMT_HEX
// reads up to the closing NUL.
constexpr char kOrderHex[] = "1000000000000000000000000000000014DEF9DEA2F79CD65812631A5CF5D3ED";

Result<std::string> sha512(std::initializer_list<std::string_view> parts) {
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_SHA512, GCRY_MD_FLAG_SECURE) != 0) return fail("SHA-512 unavailable");
    for (std::string_view part : parts) gcry_md_write(md, part.data(), part.size());
    // The returned pointer is into the handle's own memory, so the 64 bytes are copied before the
    // close.
    std::string out(reinterpret_cast<const char*>(gcry_md_read(md, GCRY_MD_SHA512)), 64);
    gcry_md_close(md);
    return out;
}

Mpi fromLittleEndian(std::string_view bytes) {
    // Bytes 02 01 become 01 02, the number 258. The reversed copy may hold the secret scalar,
    // hence WipedString.
    WipedString be{std::string(bytes.rbegin(), bytes.rend())};
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.bytes.data(), be.bytes.size(), nullptr) != 0) return nullptr;
    return Mpi(m);
}

std::string toLittleEndian32(gcry_mpi_t m) {
    unsigned char be[32] = {};
    std::size_t n = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, be, sizeof be, &n, m) != 0 || n > 32) return {};
    std::string out(32, '\0');
    // The print leaves out leading zero bytes, so n may be below 32 and the top of out stays zero:
    // 258 gives n = 2 and an out that starts 02 01.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(be[n - 1 - i]);
    return out;
}

// SHA-512 of the parts as a number mod L.
Mpi hashScalar(std::initializer_list<std::string_view> parts) {
    auto digest = sha512(parts);
    if (!digest) return nullptr;
    WipedString d{*std::move(digest)};
    Mpi h = fromLittleEndian(d.bytes);
    gcry_mpi_t l = nullptr;
    if (!h || gcry_mpi_scan(&l, GCRYMPI_FMT_HEX, kOrderHex, 0, nullptr) != 0) return nullptr;
    const Mpi order(l);
    gcry_mpi_mod(h.get(), h.get(), order.get());
    return h;
}

// The encoding of [n]B; empty on failure.
std::string encodeMultiple(gcry_mpi_t n) {
    gcry_ctx_t raw = nullptr;
    if (gcry_mpi_ec_new(&raw, nullptr, "Ed25519") != 0) return {};
    const Context ctx(raw);
    // The 1 asks for a copy of the base point, which Point then owns and releases.
    const Point g(gcry_mpi_ec_get_point("g", ctx.get(), 1));
    const Point p(gcry_mpi_point_new(0));
    const Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
    if (!g || !p || !x || !y) return {};
    gcry_mpi_ec_mul(p.get(), n, g.get(), ctx.get());
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), p.get(), ctx.get()) != 0) return {};
    std::string out = toLittleEndian32(y.get());
    // y is below 2^255, so the top bit of the last byte is free to carry the parity of x, which
    // tells a decoder x from -x.
    if (out.size() == 32 && gcry_mpi_test_bit(x.get(), 0) != 0) {
        out[31] = static_cast<char>(static_cast<unsigned char>(out[31]) | 0x80);
    }
    return out;
}

// The clamped secret scalar a and the nonce prefix of a seed.
struct Expanded {
    Mpi a;
    WipedString prefix;
};

Result<Expanded> expand(std::string_view seed) {
    if (auto st = initialise(); !st) return std::unexpected(st.error());
    if (seed.size() != 32) return fail("invalid Ed25519 private key");
    auto digest = sha512({seed});
    if (!digest) return std::unexpected(digest.error());
    WipedString h{*std::move(digest)};
    // Clamping makes a a multiple of 8 with bit 255 clear and bit 254 set: FF in bytes 0 and 31
    // becomes F8 and 7F. It must come before the split below.
    h.bytes[0] = static_cast<char>(static_cast<unsigned char>(h.bytes[0]) & 248);
    h.bytes[31] = static_cast<char>((static_cast<unsigned char>(h.bytes[31]) & 127) | 64);
    Expanded e{fromLittleEndian(std::string_view(h.bytes).substr(0, 32)), WipedString{h.bytes.substr(32)}};
    if (!e.a) return fail("Ed25519 signing failed");
    return e;
}

}  // namespace

Result<std::string> ed25519PublicKey(std::string_view seed) {
    auto e = expand(seed);
    if (!e) return std::unexpected(e.error());
    std::string key = encodeMultiple(e->a.get());
    if (key.size() != 32) return fail("Ed25519 key derivation failed");
    return key;
}

Result<std::string> signEd25519(std::string_view seed, std::string_view message) {
    auto publicKey = ed25519PublicKey(seed);
    if (!publicKey) return std::unexpected(publicKey.error());
    return signEd25519(seed, *publicKey, message);
}

Result<std::string> signEd25519(std::string_view seed, std::string_view publicKey, std::string_view message) {
    auto e = expand(seed);
    if (!e) return std::unexpected(e.error());
    if (publicKey.size() != 32) return fail("invalid Ed25519 public key");
    // r = SHA-512(prefix || M) mod L, R = [r]B, k = SHA-512(R || A || M) mod L,
    // S = (r + k a) mod L.
    const Mpi r = hashScalar({e->prefix.bytes, message});
    if (!r) return fail("Ed25519 signing failed");
    const std::string R = encodeMultiple(r.get());
    const Mpi k = hashScalar({R, publicKey, message});
    gcry_mpi_t l = nullptr;
    // A failed R is an empty string that has already gone into k; the length check here drops that
    // k.
    if (R.size() != 32 || !k || gcry_mpi_scan(&l, GCRYMPI_FMT_HEX, kOrderHex, 0, nullptr) != 0) {
        return fail("Ed25519 signing failed");
    }
    const Mpi order(l);
    const Mpi s(gcry_mpi_snew(0));
    // The scalar a may exceed L; mulm and addm reduce their results, so S ends below L, as
    // verifyEd25519 demands.
    gcry_mpi_mulm(s.get(), k.get(), e->a.get(), order.get());
    gcry_mpi_addm(s.get(), s.get(), r.get(), order.get());
    const std::string S = toLittleEndian32(s.get());
    if (S.size() != 32) return fail("Ed25519 signing failed");
    return R + S;
}

}  // namespace ulmor::crypto
