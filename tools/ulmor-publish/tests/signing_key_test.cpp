#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypto/ed25519.h"
#include "tests/support/signing.h"
#include "tools/ulmor-publish/signing_key.h"

namespace ulmor::publish {
namespace {

using updater::testing::unhex;

std::vector<std::string> splitColons(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
    return fields;
}

// The SUPERCOP known answers (RFC 8032's TEST 1 to 3 are its first lines):
// each line holds seed+public key, public key, message and signature+message
// in hex, with messages of 0 to 1023 bytes. Every fourth line keeps that
// spread at a quarter of the signing time.
TEST(SigningKey, MatchesTheKnownAnswers) {
    std::ifstream in(ULMOR_TESTDATA_DIR "/ed25519/rfc8032/sign.input");
    ASSERT_TRUE(in) << "missing peer test data";
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        if (lines >= 3 && lines % 4 != 0) continue;
        const auto fields = splitColons(line);
        ASSERT_GE(fields.size(), 4u) << "line " << lines;
        const std::string seed = unhex(fields[0].substr(0, 64));
        const std::string message = unhex(fields[2]);
        auto key = SigningKey::fromSeed(seed);
        ASSERT_TRUE(key.has_value()) << key.error().text();
        EXPECT_EQ(key->publicKey(), unhex(fields[1])) << "line " << lines;
        auto signature = key->sign(message);
        ASSERT_TRUE(signature.has_value()) << signature.error().text();
        EXPECT_EQ(*signature, unhex(fields[3].substr(0, 128))) << "line " << lines;
    }
    EXPECT_EQ(lines, 1024);
}

// Manifest payloads reach 1 MiB; signatures of long messages must verify.
TEST(SigningKey, SignsLongMessages) {
    auto key = SigningKey::generate();
    ASSERT_TRUE(key.has_value());
    for (const std::size_t size : {65535, 65536, 300000, 1048576}) {
        std::string message(size, '\0');
        for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<char>(i * 7 + size);
        auto signature = key->sign(message);
        ASSERT_TRUE(signature.has_value()) << size;
        EXPECT_EQ(crypto::verifyEd25519(key->publicKey(), message, *signature).value_or(false), true) << size;
        message[size / 2] ^= 1;
        EXPECT_EQ(crypto::verifyEd25519(key->publicKey(), message, *signature).value_or(true), false) << size;
    }
}

TEST(SigningKey, GeneratesDistinctKeysAndRefusesBadSeeds) {
    auto a = SigningKey::generate();
    auto b = SigningKey::generate();
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->seed().size(), 32u);
    EXPECT_EQ(a->publicKey().size(), 32u);
    EXPECT_NE(a->seed(), b->seed());
    for (const std::size_t size : {0, 31, 33, 64}) {
        auto key = SigningKey::fromSeed(std::string(size, 'k'));
        ASSERT_FALSE(key.has_value()) << size;
        EXPECT_EQ(key.error().text(), "invalid Ed25519 private key");
    }
}

}  // namespace
}  // namespace ulmor::publish
