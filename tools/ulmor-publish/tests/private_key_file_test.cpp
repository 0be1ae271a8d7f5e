#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"
#include "tools/ulmor-publish/private_key_file.h"

namespace ulmor::publish {
namespace {

using ulmor::testing::TestDir;

// Made with `openssl genpkey -algorithm ed25519`; its public key printed by
// `openssl pkey -pubout -outform DER | tail -c 32`.
constexpr std::string_view kOpensslKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIAj/42wzVaLvdD1ZHm/BLSOyFUZ7YqusQKnGqGI6qQXm\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kOpensslPublicBase64 = "qTj85yagYdTMBw/6losBnkODg6B1qBoX9/gIFGORiOQ=";

std::string pem(std::string_view der) {
    return "-----BEGIN PRIVATE KEY-----\n" + encodeBase64(der) + "\n-----END PRIVATE KEY-----\n";
}

// PKCS #8 version 2 (RFC 5958): the seed, then [1] the public key.
std::string versionTwo(const std::string& seed, const std::string& publicKey) {
    return std::string("\x30\x51\x02\x01\x01\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) + seed +
           std::string("\x81\x21\x00", 3) + publicKey;
}

TEST(PrivateKeyFile, ReadsTheOpensslFormAndWritesItBack) {
    auto key = decodePrivateKeyPem(kOpensslKey);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    EXPECT_EQ(encodeBase64(key->publicKey()), kOpensslPublicBase64);
    EXPECT_EQ(encodePrivateKeyPem(*key), kOpensslKey);
    // Windows line breaks and a leading note, as text editors leave them.
    std::string edited = "note\r\n" + std::string(kOpensslKey);
    for (std::size_t at = edited.find('\n', 7); at != std::string::npos; at = edited.find('\n', at + 2)) {
        edited.insert(at, "\r");
    }
    EXPECT_TRUE(decodePrivateKeyPem(edited).has_value());
}

TEST(PrivateKeyFile, ReadsVersionTwoOnlyWithItsOwnPublicKey) {
    auto key = SigningKey::generate();
    auto other = SigningKey::generate();
    ASSERT_TRUE(key.has_value() && other.has_value());
    auto read = decodePrivateKeyPem(pem(versionTwo(key->seed(), key->publicKey())));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(read->publicKey(), key->publicKey());
    auto mismatch = decodePrivateKeyPem(pem(versionTwo(key->seed(), other->publicKey())));
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().text(), "the private key file's public key does not match its private key");
}

TEST(PrivateKeyFile, RefusesWhatIsNotAnEd25519Key) {
    const std::string seed(32, '\x07');
    const std::string prefix("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
    const std::pair<std::string, std::string> cases[] = {
        {"empty", ""},
        {"no PEM lines", encodeBase64(prefix + seed)},
        {"public key PEM",
         "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAqTj85yagYdTMBw/6losBnkODg6B1qBoX9/gIFGORiOQ=\n"
         "-----END PUBLIC KEY-----\n"},
        {"bad Base64", "-----BEGIN PRIVATE KEY-----\nMC4C*QAw\n-----END PRIVATE KEY-----\n"},
        {"X25519 (openssl genpkey)",
         "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VuBCIEIAgWUD8wUX1EDWRTEFzRBvqN7Tzz+dPzSSQfb9sPL3Nk\n"
         "-----END PRIVATE KEY-----\n"},
        {"Ed448 (openssl genpkey)",
         "-----BEGIN PRIVATE KEY-----\nMEcCAQAwBQYDK2VxBDsEOX93L6hScokXNZfwJUsfeh6/uvXww1FxLHFxAV5PTuPM\n"
         "pPmtRtP5FoWgBKsx2qB5E4TyGd0DX5E9aA==\n-----END PRIVATE KEY-----\n"},
        {"short seed",
         pem(std::string("\x30\x2d\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x21\x04\x1f", 16) + seed.substr(1))},
        {"truncated", pem((prefix + seed).substr(0, 40))},
        {"trailing bytes", pem(prefix + seed + "x")},
        {"version 2", pem(std::string("\x30\x2e\x02\x01\x02", 5) + (prefix + seed).substr(5))},
    };
    for (const auto& [name, text] : cases) {
        auto key = decodePrivateKeyPem(text);
        ASSERT_FALSE(key.has_value()) << name;
        EXPECT_EQ(key.error().text(), "not an Ed25519 private key in PKCS #8 PEM form") << name;
    }
}

TEST(PrivateKeyFile, WritesANewOwnerOnlyFileAndNeverReplacesOne) {
    TestDir scratch;
    auto key = SigningKey::generate();
    ASSERT_TRUE(key.has_value());
    const std::string path = scratch / "release.key";
    ASSERT_TRUE(writePrivateKeyFile(path, *key).has_value());
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
#endif
    const std::string before = ulmor::testing::contents(path);
    auto again = writePrivateKeyFile(path, *SigningKey::generate());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(ulmor::testing::contents(path), before);

    auto read = readPrivateKeyFile(path);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(read->seed(), key->seed());
    scratch.write("other.key", "junk");
    EXPECT_EQ(readPrivateKeyFile(scratch / "other.key").error().text(),
              scratch / "other.key" + ": not an Ed25519 private key in PKCS #8 PEM form");
}

}  // namespace
}  // namespace ulmor::publish
