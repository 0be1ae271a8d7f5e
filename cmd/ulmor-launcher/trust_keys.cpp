/*
 * Builds the set of trusted release keys from the build's settings, as a map from key ID to raw
 * public key. The current key is decoded first, then the list of next keys is cut at each
 * semicolon and added entry by entry. One bad entry rejects the whole set, so a caller gets every
 * configured key or an error. The ID listing runs the same parse.
 */
#include "cmd/ulmor-launcher/trust_keys.h"

#include <algorithm>
#include <optional>

#include "base/base64.h"
#include "updater/key_ratchet.h"

namespace ulmor::launcher {

namespace {

constexpr std::size_t kPublicKeySize = 32;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> publicKey(std::string_view text) {
    auto key = decodeBase64(trimmed(text));
    if (!key || key->size() != kPublicKeySize) return std::nullopt;
    return *std::move(key);
}

// One "ulmor-stable-N=BASE64" entry of the next keys, N from 2, added to
// `keys` unless its ID is there already.
bool addNextKey(std::string_view entry, updater::TrustKeys& keys) {
    // The first equals sign ends the ID, so Base64 padding at the end of the entry stays with the
    // key.
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view id = trimmed(entry.substr(0, equals));
    const auto number = updater::keyNumber(id);
    auto key = publicKey(entry.substr(equals + 1));
    if (!number || *number < 2 || !key) return false;
    return keys.emplace(std::string(id), *std::move(key)).second;
}

}  // namespace

Result<updater::TrustKeys> builtInTrustKeys(const CdnSettings& cdn) {
    auto first = publicKey(cdn.trustKey);
    if (!first) return fail("invalid built-in trust key");
    updater::TrustKeys keys{{updater::keyIdOf(1), *std::move(first)}};
    std::string_view rest = cdn.nextTrustKeys;
    // A blank list or a trailing semicolon ends the loop here, while an empty entry between two
    // semicolons reaches addNextKey and is refused.
    while (!trimmed(rest).empty()) {
        const auto end = std::min(rest.find(';'), rest.size());
        if (!addNextKey(rest.substr(0, end), keys)) return fail("invalid built-in trust key");
        // The last entry has no semicolon, so end + 1 would pass the end of the text, which
        // remove_prefix does not allow.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return keys;
}

std::vector<std::string> builtInKeyIds(const CdnSettings& cdn) {
    auto keys = builtInTrustKeys(cdn);
    if (!keys) return {};
    std::vector<std::string> ids;
    for (const auto& entry : *keys) ids.push_back(entry.first);
    // Sorted by number, since text order would put 10 before 2.
    std::ranges::sort(ids, {}, [](const std::string& id) { return updater::keyNumber(id).value_or(0); });
    return ids;
}

}  // namespace ulmor::launcher
