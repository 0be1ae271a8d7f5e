#include "tools/ulmor-publish/key_match.h"

#include "base/base64.h"
#include "base/quote.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "tools/ulmor-publish/atomic_file.h"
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

std::string trustFilePath(std::string_view folder) { return platform::joinPath({folder, kTrustKeyFile}); }

// The key the launchers trust, as the command line and the folder say; none
// when neither does.
Result<std::optional<std::string>> trustedKey(const Options& options, const KeyCheck& check) {
    const auto given = options.get(kTrustKeyOption.name);
    if (!given) return check.stored;
    auto key = readTrustKey(*given);
    if (!key) return fail(key.error());
    if (check.stored && *check.stored != *key && !options.has(kNewKeyOption.name)) {
        return fail("--trust-key is not the key " + quote(trustFilePath(check.folder)) +
                    " names; launchers built with that one would refuse the release (--new-key if they were rebuilt)");
    }
    return *key;
}

}  // namespace

std::optional<std::string> publicKeyFromText(std::string_view text) {
    auto key = decodeBase64(trimmed(text));
    if (!key || key->size() != kPublicKeySize) return std::nullopt;
    return *std::move(key);
}

Result<std::string> readTrustKey(std::string_view value) {
    if (auto key = publicKeyFromText(value)) return *std::move(key);
    auto file = platform::readFile(value);
    if (!file) return fail("--trust-key " + quote(value) + " is neither a Base64 public key nor a file holding one");
    if (auto key = publicKeyFromText(*file)) return *std::move(key);
    return fail("--trust-key: " + quote(value) + " holds no Base64 public key");
}

Result<std::optional<std::string>> readStoredTrustKey(std::string_view folder) {
    const std::string path = trustFilePath(folder);
    auto text = platform::readFile(path);
    if (!text) {
        if (platform::isNotFound(text.error())) return std::nullopt;
        return fail(text.error());
    }
    if (auto key = publicKeyFromText(*text)) return *std::move(key);
    return fail(quote(path) + " holds no Base64 public key; write the launchers' ULMOR_TRUST_KEY into it");
}

Result<KeyCheck> checkKeyMatch(const Options& options, const SigningKey& key, std::string_view keyFile,
                               std::string_view currentManifest, bool init) {
    KeyCheck check{.folder = platform::parentPath(currentManifest), .stored = std::nullopt};
    auto stored = readStoredTrustKey(check.folder);
    if (!stored) return fail(stored.error());
    check.stored = *std::move(stored);
    auto trusted = trustedKey(options, check);
    if (!trusted) return fail(trusted.error());
    const bool newKey = options.has(kNewKeyOption.name);
    const bool given = options.has(kTrustKeyOption.name);
    if (const std::optional<std::string>& expected = *trusted) {
        // --new-key lets a key take over from the folder's, never from the one given.
        if (*expected == key.publicKey() || (newKey && !given)) return check;
        const std::string source = given ? "the --trust-key" : "the key " + quote(trustFilePath(check.folder));
        return fail("the key " + quote(keyFile) + " is not " + source +
                    " the launchers have built in; they would refuse the release" +
                    (given ? "" : " (--new-key if they were rebuilt)"));
    }
    if (newKey) return check;
    auto current = readCurrentManifest(currentManifest);
    if (!current) return fail(current.error());
    const std::optional<CurrentManifest>& found = *current;
    if (found && signedWith(*found, key.publicKey())) return check;
    if (found) {
        return fail("the key " + quote(keyFile) + " did not sign " + quote(currentManifest) +
                    "; launchers built with that key would refuse the release (--new-key if they were rebuilt)");
    }
    if (init) return check;
    return fail(quote(check.folder) + " holds no manifest and no " + std::string(kTrustKeyFile) +
                " to check the key against; give --trust-key with the launchers' ULMOR_TRUST_KEY");
}

Status recordTrustKey(const KeyCheck& check, std::string_view publicKey) {
    if (check.stored == publicKey) return {};
    const std::string text = encodeBase64(publicKey);
    if (auto written = writeFileAtomically(trustFilePath(check.folder), text + "\n"); !written) return written;
    if (check.stored) {
        platform::writeStdout("the trust key is now " + text + ": launchers built with " + encodeBase64(*check.stored) +
                              " refuse this release and every later one until their players install a launcher "
                              "built with ULMOR_TRUST_KEY=" +
                              text + "\n");
    } else {
        platform::writeStdout("the trust key is " + text + " (" + quote(trustFilePath(check.folder)) +
                              "): launchers must be built with ULMOR_TRUST_KEY=" + text + "\n");
    }
    return {};
}

}  // namespace ulmor::publish
