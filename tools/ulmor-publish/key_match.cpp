#include "tools/ulmor-publish/key_match.h"

#include "base/base64.h"
#include "base/quote.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/current_manifest.h"

namespace ulmor::publish {

namespace {

constexpr std::size_t kPublicKeySize = 32;

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> publicKeyText(std::string_view text) {
    auto key = decodeBase64(trimmed(text));
    if (!key || key->size() != kPublicKeySize) return std::nullopt;
    return *std::move(key);
}

}  // namespace

Result<std::string> readTrustKey(std::string_view value) {
    if (auto key = publicKeyText(value)) return *std::move(key);
    auto file = platform::readFile(value);
    if (!file) return fail("--trust-key " + quote(value) + " is neither a Base64 public key nor a file holding one");
    if (auto key = publicKeyText(*file)) return *std::move(key);
    return fail("--trust-key: " + quote(value) + " holds no Base64 public key");
}

Status checkKeyMatch(const Options& options, const SigningKey& key, std::string_view keyFile,
                     std::string_view currentManifest) {
    if (auto trustText = options.get(kTrustKeyOption.name)) {
        auto trusted = readTrustKey(*trustText);
        if (!trusted) return fail(trusted.error());
        if (*trusted == key.publicKey()) return {};
        return fail("the key " + quote(keyFile) + " is not the --trust-key the launchers have built in; " +
                    "they would refuse the release");
    }
    if (options.has(kNewKeyOption.name)) return {};
    auto current = readCurrentManifest(currentManifest);
    if (!current) return fail(current.error());
    const std::optional<CurrentManifest>& found = *current;
    if (!found || signedWith(*found, key.publicKey())) return {};
    return fail("the key " + quote(keyFile) + " did not sign " + quote(currentManifest) +
                "; launchers built with that key would refuse the release (--new-key if they were rebuilt)");
}

}  // namespace ulmor::publish
