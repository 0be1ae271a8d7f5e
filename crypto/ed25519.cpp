#include "crypto/ed25519.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "crypto/handles.h"
#include "crypto/init.h"

namespace ulmor::crypto {

namespace {

// Little-endian byte forms of p = 2^255 - 19 and of the group order
// L = 2^252 + 27742317777372353535851937790883648493.
constexpr std::array<std::uint8_t, 32> kP = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr std::array<std::uint8_t, 32> kL = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The canonical encodings of the eight points of small order (orders 1, 2,
// 4 and 8); RFC 8032 does not forbid them as keys, but no honest key is one
// and a signature under such a key proves nothing.
constexpr std::array<std::array<std::uint8_t, 32>, 8> kSmallOrder = {{
    {0x01},  // the identity (0, 1)
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // (0, -1)
    {0x00},  // (sqrt(-1), 0) and
    {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa},
}};

std::uint8_t byteAt(std::string_view s, std::size_t i) noexcept { return static_cast<std::uint8_t>(s[i]); }

// Compares the 32 little-endian bytes of `a` (with bit 255 masked when
// `maskTop`) against `b`: negative, zero or positive.
int compareLittleEndian(std::string_view a, const std::array<std::uint8_t, 32>& b, bool maskTop) noexcept {
    for (std::size_t i = 32; i-- > 0;) {
        std::uint8_t x = byteAt(a, i);
        if (i == 31 && maskTop) x &= 0x7f;
        if (x != b[i]) return x < b[i] ? -1 : 1;
    }
    return 0;
}

Mpi mpi() { return Mpi(gcry_mpi_new(256)); }

Mpi mpiFromHex(const char* hex) {
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_HEX, hex, 0, nullptr) != 0) return nullptr;
    return Mpi(m);
}

// y of an encoded point: the little-endian bytes with bit 255 cleared.
Mpi mpiFromY(std::string_view point) {
    std::array<unsigned char, 32> be{};
    for (std::size_t i = 0; i < 32; ++i) be[31 - i] = byteAt(point, i);
    be[0] &= 0x7f;
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr) != 0) return nullptr;
    return Mpi(m);
}

// Recovers x from y and the sign bit (RFC 8032 section 5.1.3) with
// libgcrypt's generic big-number functions, which have no trouble with
// small values. Returns nullptr when y is on no point.
Mpi recoverX(const Mpi& y, bool sign) {
    static const char* kPHex = "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED";
    static const char* kDHex = "52036CEE2B6FFE738CC740797779E89800700A4D4141D8AB75EB4DCA135978A3";
    static const char* kSqrtM1Hex = "2B8324804FC1DF0B2B4D00993DFBD7A72F431806AD2FE478C4EE1B274A0EA0B0";
    static const char* kExpHex = "0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE";  // (p+3)/8
    static const char* kInvHex = "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEB";  // p-2
    const Mpi p = mpiFromHex(kPHex), d = mpiFromHex(kDHex), sqrtM1 = mpiFromHex(kSqrtM1Hex);
    const Mpi exp = mpiFromHex(kExpHex), inv = mpiFromHex(kInvHex);
    const Mpi one(gcry_mpi_set_ui(nullptr, 1));
    if (!p || !d || !sqrtM1 || !exp || !inv || !one) return nullptr;

    Mpi yy = mpi(), u = mpi(), v = mpi(), vinv = mpi(), xx = mpi(), x = mpi(), check = mpi();
    gcry_mpi_mulm(yy.get(), y.get(), y.get(), p.get());
    gcry_mpi_subm(u.get(), yy.get(), one.get(), p.get());  // y^2 - 1
    gcry_mpi_mulm(v.get(), d.get(), yy.get(), p.get());
    gcry_mpi_addm(v.get(), v.get(), one.get(), p.get());  // d y^2 + 1, never 0
    gcry_mpi_powm(vinv.get(), v.get(), inv.get(), p.get());
    gcry_mpi_mulm(xx.get(), u.get(), vinv.get(), p.get());  // x^2
    gcry_mpi_powm(x.get(), xx.get(), exp.get(), p.get());
    gcry_mpi_mulm(check.get(), x.get(), x.get(), p.get());
    if (gcry_mpi_cmp(check.get(), xx.get()) != 0) {
        gcry_mpi_mulm(x.get(), x.get(), sqrtM1.get(), p.get());
        gcry_mpi_mulm(check.get(), x.get(), x.get(), p.get());
        if (gcry_mpi_cmp(check.get(), xx.get()) != 0) return nullptr;
    }
    if (gcry_mpi_cmp_ui(x.get(), 0) == 0) {
        if (sign) return nullptr;  // x = 0 with the sign bit: not canonical
        return x;
    }
    if ((gcry_mpi_test_bit(x.get(), 0) != 0) != sign) gcry_mpi_sub(x.get(), p.get(), x.get());
    return x;
}

// A little-endian byte string as a number.
Mpi mpiFromLittleEndian(std::string_view bytes) {
    std::string be(bytes.rbegin(), bytes.rend());
    gcry_mpi_t m = nullptr;
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr) != 0) return nullptr;
    return Mpi(m);
}

// The 32-byte encoding of an affine point (RFC 8032 section 5.1.2): y
// little-endian, the low bit of x in bit 255. Empty on failure.
std::string encodePoint(gcry_mpi_t x, gcry_mpi_t y) {
    unsigned char be[32] = {};
    std::size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, be, sizeof be, &written, y) != 0 || written > 32) return {};
    std::string out(32, '\0');
    // gcry_mpi_print writes the minimal big-endian form at the start.
    for (std::size_t i = 0; i < written; ++i) out[i] = static_cast<char>(be[written - 1 - i]);
    if (gcry_mpi_test_bit(x, 0) != 0) out[31] = static_cast<char>(static_cast<unsigned char>(out[31]) | 0x80);
    return out;
}

struct DecodedKey {
    Mpi x;
    Mpi y;
};

// The key checks of usablePublicKey, keeping the coordinates.
std::optional<DecodedKey> decodeKey(std::string_view key) {
    if (!ed25519_detail::canonicalPointEncoding(key)) return std::nullopt;
    for (const auto& small : kSmallOrder) {
        if (compareLittleEndian(key, small, false) == 0) return std::nullopt;
    }
    Mpi y = mpiFromY(key);
    if (!y) return std::nullopt;
    Mpi x = recoverX(y, (byteAt(key, 31) & 0x80) != 0);
    if (!x) return std::nullopt;
    // libgcrypt 1.10's Ed25519 arithmetic aborts the process ("mulm_25519:
    // different sizes") on a point with a coordinate below 2^192 (an empty
    // top 64-bit limb).
    if (gcry_mpi_get_nbits(x.get()) <= 192 || gcry_mpi_get_nbits(y.get()) <= 192) return std::nullopt;
    return DecodedKey{std::move(x), std::move(y)};
}

}  // namespace

namespace ed25519_detail {

bool canonicalPointEncoding(std::string_view point) noexcept {
    if (point.size() != 32) return false;
    if (compareLittleEndian(point, kP, true) >= 0) return false;  // y >= p
    if ((byteAt(point, 31) & 0x80) == 0) return true;
    // With the sign bit set, x must not be 0: y must be neither 1 nor p - 1.
    std::array<std::uint8_t, 32> pMinus1 = kP;
    pMinus1[0] = 0xec;
    const std::array<std::uint8_t, 32> one = {0x01};
    return compareLittleEndian(point, one, true) != 0 && compareLittleEndian(point, pMinus1, true) != 0;
}

bool scalarBelowOrder(std::string_view scalar) noexcept {
    return scalar.size() == 32 && compareLittleEndian(scalar, kL, false) < 0;
}

bool usablePublicKey(std::string_view key) noexcept {
    if (!initialise()) return false;
    return decodeKey(key).has_value();
}

}  // namespace ed25519_detail

Result<bool> verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (auto st = initialise(); !st) return std::unexpected(st.error());
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    const std::string_view r = signature.substr(0, 32);
    const std::string_view s = signature.substr(32);
    if (!ed25519_detail::scalarBelowOrder(s) || !ed25519_detail::canonicalPointEncoding(r)) return false;
    const std::optional<DecodedKey> a = decodeKey(publicKey);
    if (!a) return false;

    // k = SHA-512(R || A || M) mod L. The message is streamed into the hash:
    // gcry_pk_verify would need it inside an S-expression, whose data
    // lengths libgcrypt 1.10 keeps in 16 bits (a message of 64 KiB or more
    // is misverified or aborts the process).
    gcry_md_hd_t rawMd = nullptr;
    if (gcry_md_open(&rawMd, GCRY_MD_SHA512, 0) != 0) return false;
    const Digest md(rawMd);
    gcry_md_write(md.get(), r.data(), r.size());
    gcry_md_write(md.get(), publicKey.data(), publicKey.size());
    gcry_md_write(md.get(), message.data(), message.size());
    const auto* digest = gcry_md_read(md.get(), GCRY_MD_SHA512);
    if (digest == nullptr) return false;
    const Mpi h = mpiFromLittleEndian(std::string_view(reinterpret_cast<const char*>(digest), 64));
    const Mpi order = mpiFromLittleEndian(std::string_view(reinterpret_cast<const char*>(kL.data()), kL.size()));
    const Mpi sScalar = mpiFromLittleEndian(s);
    if (!h || !order || !sScalar) return false;
    const Mpi k = mpi();
    gcry_mpi_mod(k.get(), h.get(), order.get());

    gcry_ctx_t rawCtx = nullptr;
    if (gcry_mpi_ec_new(&rawCtx, nullptr, "Ed25519") != 0) return false;
    const Context ctx(rawCtx);
    const Point g(gcry_mpi_ec_get_point("g", ctx.get(), 1));
    const Mpi one(gcry_mpi_set_ui(nullptr, 1));
    const Point pointA(gcry_mpi_point_set(nullptr, a->x.get(), a->y.get(), one.get()));
    const Point sB(gcry_mpi_point_new(0)), kA(gcry_mpi_point_new(0)), q(gcry_mpi_point_new(0));
    if (!g || !pointA || !sB || !kA || !q) return false;

    // [S]B - [k]A must be the point that R encodes. Comparing encodings
    // refuses every R that is not a canonical encoding of that point (the
    // cofactorless check of RFC 8032 section 5.1.7).
    gcry_mpi_ec_mul(sB.get(), sScalar.get(), g.get(), ctx.get());
    gcry_mpi_ec_mul(kA.get(), k.get(), pointA.get(), ctx.get());
    gcry_mpi_ec_sub(q.get(), sB.get(), kA.get(), ctx.get());
    const Mpi qx = mpi(), qy = mpi();
    if (gcry_mpi_ec_get_affine(qx.get(), qy.get(), q.get(), ctx.get()) != 0) return false;
    const std::string encoded = encodePoint(qx.get(), qy.get());
    return encoded.size() == 32 && encoded == r;
}

}  // namespace ulmor::crypto
