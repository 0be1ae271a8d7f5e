/*
 * Tests Ed25519 verification, public key derivation and signing, first against published vector
 * files and then against hand-picked encodings, keys and lengths. Vector files are read whole,
 * decoded from JSON or split at colons, and their hex fields turned into bytes before any crypto
 * call. Verification goes through one helper that keeps a refused signature apart from a call that
 * failed. The vector tests also check how many cases ran, so a short or missing file cannot pass
 * unnoticed.
 */
#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "crypto/ed25519_sign.h"
#include "tests/support/signing.h"
#include "updater/json_decode.h"

namespace ulmor::crypto {
namespace {

namespace json = updater::json;

using updater::testing::sign;
using updater::testing::testKey;
using updater::testing::unhex;

// A file that cannot be opened gives an empty string, not an error; the callers notice through a
// failed decode or a wrong count.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::filesystem::path kDir = std::filesystem::path(ULMOR_TESTDATA_DIR) / "ed25519";

// The result has two levels: whether the call worked, and whether the signature holds. A failed
// call is recorded as a test failure here, so an EXPECT_FALSE around this helper cannot pass
// quietly on an error. The error text is evaluated only when the expectation fails.
bool verifies(std::string_view key, std::string_view msg, std::string_view sig) {
    auto got = verifyEd25519(key, msg, sig);
    EXPECT_TRUE(got) << got.error().text();
    return got && *got;
}

// ---- Wycheproof (C2SP/wycheproof testvectors_v1/ed25519_test.json) ----

struct WycheproofTest {
    // The msg and sig fields hold hex as it stands in the file; result is the word "valid" or
    // "invalid".
    std::int64_t tcId = 0;
    std::string msg, sig, result, comment;
    std::vector<std::string> flags;
};
struct WycheproofKey {
    std::string pk;
};

// Binds each JSON name to a field of t, which the reader then fills in. The signature is the one
// json::list expects of its element decoder, so decodeGroup can pass this function as a template
// argument.
Status decodeTest(json::Reader& r, WycheproofTest& t) {
    return json::decodeObject(r, {json::integer("tcId", t.tcId), json::text("msg", t.msg), json::text("sig", t.sig),
                                  json::text("result", t.result), json::text("comment", t.comment),
                                  json::list<json::decodeText>("flags", t.flags)});
}
Status decodeKey(json::Reader& r, WycheproofKey& k) { return json::decodeObject(r, {json::text("pk", k.pk)}); }
struct GroupWithKey {
    WycheproofKey publicKey;
    std::vector<WycheproofTest> tests;
};
Status decodeGroup(json::Reader& r, GroupWithKey& g) {
    return json::decodeObject(
        r, {json::object<decodeKey>("publicKey", g.publicKey), json::list<decodeTest>("tests", g.tests)});
}

TEST(Ed25519, WycheproofVectors) {
    const std::string file = readFile(kDir / "ed25519_test.json");
    std::int64_t count = 0;
    std::vector<GroupWithKey> groups;
    auto st =
        json::decode(file, {json::integer("numberOfTests", count), json::list<decodeGroup>("testGroups", groups)});
    ASSERT_TRUE(st) << st.error().text();
    // The count the file states is checked here and the cases really visited after the loop, so
    // tests lost in decoding show up as well as a changed file.
    ASSERT_EQ(count, 151);
    int seen = 0, valid = 0;
    for (const GroupWithKey& g : groups) {
        const std::string pk = unhex(g.publicKey.pk);
        // One key serves the whole group, so it is decoded once; a wrong size stops the test
        // before any signature is tried.
        ASSERT_EQ(pk.size(), 32u);
        for (const WycheproofTest& t : g.tests) {
            ++seen;
            // An unknown result word must stop the test, since the next line would otherwise take
            // it for "invalid".
            ASSERT_TRUE(t.result == "valid" || t.result == "invalid") << t.tcId;
            const bool want = t.result == "valid";
            valid += want;
            EXPECT_EQ(verifies(pk, unhex(t.msg), unhex(t.sig)), want)
                << "tcId " << t.tcId << " " << t.comment << " " << (t.flags.empty() ? "" : t.flags[0]);
        }
    }
    EXPECT_EQ(seen, 151);
    // Pins the split as well as the total: 88 valid leaves 63 that must be refused.
    EXPECT_EQ(valid, 88);
}

// ---- RFC 8032 section 7.1 ----

struct RfcVector {
    std::string secretKey, publicKey, message, signature;
};
Status decodeRfc(json::Reader& r, RfcVector& v) {
    return json::decodeObject(r, {json::text("secretKey", v.secretKey), json::text("publicKey", v.publicKey),
                                  json::text("message", v.message), json::text("signature", v.signature)});
}

std::vector<RfcVector> rfcVectors() {
    const std::string file = readFile(kDir / "rfc8032" / "rfc8032_section7.1_ed25519.json");
    std::vector<RfcVector> vectors;
    auto st = json::decode(file, {json::list<decodeRfc>("tests", vectors)});
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. After a
    // failure the caller's size check ends the test.
    EXPECT_TRUE(st) << st.error().text();
    return vectors;
}

TEST(Ed25519, Rfc8032Vectors) {
    const auto vectors = rfcVectors();
    ASSERT_EQ(vectors.size(), 5u);
    for (const RfcVector& v : vectors) {
        const std::string pk = unhex(v.publicKey), msg = unhex(v.message), sig = unhex(v.signature);
        EXPECT_TRUE(verifies(pk, msg, sig)) << v.publicKey;
        // The signer agrees with the RFC (deterministic signatures).
        const std::string seed = unhex(v.secretKey);
        // Verification alone would not show that the seed and public key belong together, so the
        // key is derived again and compared.
        EXPECT_EQ(ed25519PublicKey(seed).value(), pk);
        EXPECT_EQ(signEd25519(seed, msg).value(), sig);
        // One flipped bit anywhere fails.
        std::string bad = sig;
        // Changes the lowest bit of the first signature byte, which lies in R, the first 32 bytes;
        // S is left as it was.
        bad[0] = static_cast<char>(bad[0] ^ 1);
        EXPECT_FALSE(verifies(pk, msg, bad));
        std::string badMsg = msg + "x";
        EXPECT_FALSE(verifies(pk, badMsg, sig));
    }
}

// ---- SUPERCOP sign.input: sk(64):pk(32):msg:sig(64)||msg: ----

TEST(Ed25519, SupercopSignInput) {
    std::istringstream in(readFile(kDir / "rfc8032" / "sign.input"));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Only text ended by a colon becomes a field, so the colon closing the line matters:
        // "a:b:c:d:" gives four fields, while "a:b:c:d" would give three and fail the size check.
        for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
            fields.push_back(line.substr(start, colon - start));
        }
        ASSERT_EQ(fields.size(), 4u) << lines;
        const std::string pk = unhex(fields[1]), msg = unhex(fields[2]), sigMsg = unhex(fields[3]);
        // The fourth field is the signature followed by the message again, so a 3-byte message
        // makes it 67 bytes.
        ASSERT_EQ(sigMsg.size(), 64 + msg.size());
        ASSERT_EQ(sigMsg.substr(64), msg);
        EXPECT_TRUE(verifies(pk, msg, sigMsg.substr(0, 64))) << "line " << lines + 1;
        // The signer reproduces every signature.
        const std::string seed = unhex(fields[0]).substr(0, 32);
        EXPECT_EQ(ed25519PublicKey(seed).value(), pk) << "line " << lines + 1;
        // This overload is handed the public key, where the RFC test uses the one that takes the
        // seed alone, so both are covered.
        EXPECT_EQ(signEd25519(seed, pk, msg).value(), sigMsg.substr(0, 64)) << "line " << lines + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 1024);
}

// ---- The checks that are ours ----

const std::string kB = unhex("5866666666666666666666666666666666666666666666666666666666666666");
const std::string kOne = unhex("0100000000000000000000000000000000000000000000000000000000000000");

TEST(Ed25519, CanonicalEncodings) {
    using ed25519_detail::canonicalPointEncoding;
    // An encoding is y in little-endian order, with the sign of x in the top bit of the last byte.
    // It is canonical when y is below p = 2^255 - 19 and the sign is clear wherever x is 0, which
    // happens at y = 1 and y = p - 1. The low byte of p is 256 - 19 = 237, or ed, so ec is the
    // last value allowed and ed the first refused.
    const std::pair<const char*, bool> cases[] = {
        {"0100000000000000000000000000000000000000000000000000000000000000", true},   // y = 1
        {"0100000000000000000000000000000000000000000000000000000000000080", false},  // y = 1, x = 0, sign
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = p - 1
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // y = p - 1, sign
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p + 1
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // y = 2^255 - 1
        {"ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},   // y = p - 2, sign
        {"0000000000000000000000000000000000000000000000000000000000000080", true},   // y = 0, sign (x != 0)
        {"5866666666666666666666666666666666666666666666666666666666666666", true},   // B
    };
    for (const auto& [hex, want] : cases) EXPECT_EQ(canonicalPointEncoding(unhex(hex)), want) << hex;
    EXPECT_FALSE(canonicalPointEncoding(std::string(31, '\0')));
}

TEST(Ed25519, ScalarBound) {
    using ed25519_detail::scalarBelowOrder;
    // The group order L, least significant byte first. Changing byte 0 from ed to ec or ee
    // therefore gives exactly L - 1 or L + 1.
    const std::string L = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    std::string lMinus1 = L;
    lMinus1[0] = static_cast<char>(0xec);
    EXPECT_TRUE(scalarBelowOrder(lMinus1));
    EXPECT_FALSE(scalarBelowOrder(L));
    EXPECT_TRUE(scalarBelowOrder(std::string(32, '\0')));
    EXPECT_FALSE(scalarBelowOrder(std::string(32, '\xff')));
    std::string justAbove = L;
    justAbove[0] = static_cast<char>(0xee);
    EXPECT_FALSE(scalarBelowOrder(justAbove));
    std::string high(32, '\0');
    // Byte 31 now equals the top byte of L, so the lower bytes must decide the comparison.
    high[31] = 0x10;  // 2^252 < L
    EXPECT_TRUE(scalarBelowOrder(high));
}

TEST(Ed25519, RefusesUnusableKeysWithoutAskingLibgcrypt) {
    // Each of these makes libgcrypt 1.10 abort the process or accept a
    // signature that proves nothing: with A = identity, (R = B, S = 1)
    // "verifies" any message.
    const std::string sig = kB + kOne;
    // Verification checks S*B = R + h*A. A key of small order drops out of the sum whenever h is a
    // multiple of that order, so for an order 2 key every even h would let this signature pass.
    for (const char* hex : {
             "0100000000000000000000000000000000000000000000000000000000000000",  // identity
             "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // (0, -1), order 2
             "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
             "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
             "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
             "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
             "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
             "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
             "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2, small
             "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a",  // a point with x = 2
             "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1 (identity)
             "0100000000000000000000000000000000000000000000000000000000000080",  // identity, sign set
         }) {
        EXPECT_FALSE(ed25519_detail::usablePublicKey(unhex(hex))) << hex;
        EXPECT_FALSE(verifies(unhex(hex), "any message", sig)) << hex;
    }
    // Two ordinary keys must be accepted, or a check that refused everything would pass this test.
    EXPECT_TRUE(ed25519_detail::usablePublicKey(testKey().publicKey));
    EXPECT_TRUE(
        ed25519_detail::usablePublicKey(unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
}

TEST(Ed25519, LargeMessages) {
    // libgcrypt's own gcry_pk_verify fails from 65535 bytes on; ours streams.
    const auto& key = testKey();
    // The first three sizes straddle the 65535 limit; the others go well past it.
    for (const std::size_t size : {65534u, 65535u, 65536u, 70000u, 1048576u, 1536000u}) {
        std::string msg(size, 'm');
        // Puts varying bytes at every 97th place, so that the message is not one repeated letter.
        for (std::size_t i = 0; i < size; i += 97) msg[i] = static_cast<char>(i);
        const std::string sig = sign(key, msg);
        EXPECT_TRUE(verifies(key.publicKey, msg, sig)) << size;
        // The change is in the very last byte, so it is noticed only if the tail of the message is
        // hashed too.
        msg[size - 1] = static_cast<char>(msg[size - 1] ^ 1);
        EXPECT_FALSE(verifies(key.publicKey, msg, sig)) << size;
    }
}

TEST(Ed25519Sign, RefusesBadSeedsAndKeys) {
    EXPECT_EQ(ed25519PublicKey(std::string(31, 'k')).error().text(), "invalid Ed25519 private key");
    EXPECT_EQ(signEd25519(std::string(33, 'k'), "m").error().text(), "invalid Ed25519 private key");
    EXPECT_EQ(signEd25519(std::string(32, 'k'), "short", "m").error().text(), "invalid Ed25519 public key");
    // The counterpart to the refusals: any 32 bytes will do as a seed, and the signature made from
    // it verifies.
    const std::string seed(32, 'k');
    const auto sig = signEd25519(seed, "m");
    ASSERT_TRUE(sig);
    EXPECT_TRUE(verifies(ed25519PublicKey(seed).value(), "m", *sig));
}

TEST(Ed25519, RefusesWrongLengths) {
    const auto& key = testKey();
    const std::string sig = sign(key, "m");
    // The untouched signature has to pass first, so that the refusals below can be put down to
    // length alone.
    ASSERT_TRUE(verifies(key.publicKey, "m", sig));
    // Wrong lengths must come back as a plain "does not verify"; an error result would fail inside
    // the helper.
    EXPECT_FALSE(verifies(key.publicKey, "m", sig.substr(0, 63)));
    EXPECT_FALSE(verifies(key.publicKey, "m", sig + "x"));
    EXPECT_FALSE(verifies(key.publicKey.substr(0, 31), "m", sig));
    EXPECT_FALSE(verifies(key.publicKey + "x", "m", sig));
    EXPECT_FALSE(verifies("", "m", ""));
}

TEST(Ed25519, MalleableSIsRefused) {
    // S + L verifies in libgcrypt 1.10; ours refuses it.
    const auto& key = testKey();
    std::string sig = sign(key, "message");
    const std::string L = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // Adds L to S, the second half of the signature, byte by byte from the least significant end.
    // For example, 0x20 + 0xed = 0x10d stores 0x0d and carries 1.
    int carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const int sum = static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(L[i]) + carry;
        sig[32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    // S is below L, so the sum is below 2L, which is less than 2^254 and fits the 32 bytes.
    ASSERT_EQ(carry, 0);
    // L times the base point is the identity, so the equation still holds for S + L; only the
    // bound on S can refuse it.
    EXPECT_FALSE(verifies(key.publicKey, "message", sig));
}

}  // namespace
}  // namespace ulmor::crypto
