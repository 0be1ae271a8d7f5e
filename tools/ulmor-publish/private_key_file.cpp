#include "tools/ulmor-publish/private_key_file.h"

#include <cstdint>
#include <optional>

#include "base/base64.h"
#include "crypto/pem.h"
#include "crypto/wipe.h"
#include "platform/fs.h"

namespace ulmor::publish {

namespace {

using crypto::wipe;

constexpr std::string_view kBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END PRIVATE KEY-----";
constexpr std::string_view kNotAKey = "not an Ed25519 private key in PKCS #8 PEM form";

// SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING (32) } }
constexpr std::string_view kDerPrefix("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
constexpr std::string_view kEd25519Oid("\x06\x03\x2b\x65\x70", 5);

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kAttributes = 0xa0;  // [0] IMPLICIT, constructed
constexpr unsigned char kPublicKey = 0x81;   // [1] IMPLICIT BIT STRING, primitive

// One DER element at a time; definite lengths of up to four bytes.
class DerReader {
public:
    explicit DerReader(std::string_view data) : data_(data) {}

    [[nodiscard]] bool empty() const { return data_.empty(); }
    [[nodiscard]] std::optional<unsigned char> peekTag() const {
        if (data_.empty()) return std::nullopt;
        return static_cast<unsigned char>(data_[0]);
    }
    // The content of the next element when it carries the tag.
    [[nodiscard]] std::optional<std::string_view> next(unsigned char tag) {
        if (data_.size() < 2 || static_cast<unsigned char>(data_[0]) != tag) return std::nullopt;
        std::size_t length = static_cast<unsigned char>(data_[1]);
        std::size_t header = 2;
        if (length & 0x80) {
            const std::size_t bytes = length & 0x7f;
            if (bytes == 0 || bytes > 4 || data_.size() < 2 + bytes) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(data_[2 + i]);
            header += bytes;
        }
        if (data_.size() - header < length) return std::nullopt;
        const std::string_view content = data_.substr(header, length);
        data_.remove_prefix(header + length);
        return content;
    }

private:
    std::string_view data_;
};

// The Base64 body between the PEM lines, white space removed.
std::optional<std::string> pemBody(std::string_view pem) {
    const std::size_t begin = pem.find(kBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t bodyStart = begin + kBegin.size();
    const std::size_t end = pem.find(kEnd, bodyStart);
    if (end == std::string_view::npos) return std::nullopt;
    std::string body;
    for (const char c : pem.substr(bodyStart, end - bodyStart)) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
    }
    return body;
}

// The seed and, for a version 2 key, the public key it carries.
struct KeyParts {
    std::string_view seed;
    std::optional<std::string_view> publicKey;
};

std::optional<KeyParts> parsePkcs8(std::string_view der) {
    DerReader outer(der);
    const auto info = outer.next(kSequence);
    if (!info || !outer.empty()) return std::nullopt;
    DerReader fields(*info);
    const auto version = fields.next(kInteger);
    if (!version || version->size() != 1 || ((*version)[0] != 0 && (*version)[0] != 1)) return std::nullopt;
    const auto algorithm = fields.next(kSequence);
    if (!algorithm || *algorithm != kEd25519Oid) return std::nullopt;
    const auto privateKey = fields.next(kOctetString);
    if (!privateKey) return std::nullopt;
    DerReader inner(*privateKey);
    const auto seed = inner.next(kOctetString);
    if (!seed || !inner.empty() || seed->size() != SigningKey::kSeedSize) return std::nullopt;
    KeyParts parts{*seed, std::nullopt};
    if (fields.peekTag() == kAttributes && !fields.next(kAttributes)) return std::nullopt;
    if (fields.peekTag() == kPublicKey) {
        const auto bits = fields.next(kPublicKey);
        if (!bits || bits->size() != 33 || (*bits)[0] != 0) return std::nullopt;
        parts.publicKey = bits->substr(1);
    }
    if (!fields.empty()) return std::nullopt;
    return parts;
}

}  // namespace

std::string encodePrivateKeyPem(const SigningKey& key) {
    const crypto::WipedString der(std::string(kDerPrefix) + key.seed());
    return crypto::pemBlock("PRIVATE KEY", der.bytes);
}

Result<SigningKey> decodePrivateKeyPem(std::string_view pem) {
    auto body = pemBody(pem);
    if (!body) return fail(std::string(kNotAKey));
    auto der = decodeBase64(*body);
    wipe(*body);
    if (!der) return fail(std::string(kNotAKey));
    const auto parts = parsePkcs8(*der);
    if (!parts) {
        wipe(*der);
        return fail(std::string(kNotAKey));
    }
    auto key = SigningKey::fromSeed(parts->seed);
    const bool publicMatches = !parts->publicKey || (key && *parts->publicKey == key->publicKey());
    wipe(*der);
    if (!key) return fail(key.error());
    if (!publicMatches) return fail("the private key file's public key does not match its private key");
    return key;
}

Status writePrivateKeyFile(std::string_view path, const SigningKey& key) {
    auto file = platform::File::create(path, 0600, platform::File::Create::Exclusive);
    if (!file) return fail(file.error());
    std::string pem = encodePrivateKeyPem(key);
    auto written = file->write(pem);
    wipe(pem);
    if (written) written = file->sync();
    if (written) written = file->close();
    if (!written) {
        (void)file->close();
        (void)platform::removeAll(path);
    }
    return written;
}

Result<SigningKey> readPrivateKeyFile(std::string_view path) {
    auto pem = platform::readFile(path);
    if (!pem) return fail(pem.error());
    auto key = decodePrivateKeyPem(*pem);
    wipe(*pem);
    if (!key) return fail(std::string(path) + ": " + key.error().text());
    return key;
}

}  // namespace ulmor::publish
