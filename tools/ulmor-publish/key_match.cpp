/*
 * Decides whether a key may sign a folder's next manifest and keeps the folder's file of trusted
 * keys up to date. A KeySet maps key IDs to raw 32-byte keys; Base64 appears only in text.
 * checkKeyMatch compares the signing key with the set from --trust-key or the folder, or, when
 * there is neither, with the signer of the current manifest. It writes nothing, but leaves the set
 * to be stored in KeyCheck::next. recordTrustKey takes that result later, writes the file if the
 * set changed and prints what launchers need.
 */
#include "tools/ulmor-publish/key_match.h"

#include <algorithm>
#include <ranges>
#include <vector>

#include "base/base64.h"
#include "base/quote.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "tools/ulmor-publish/atomic_file.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "updater/key_ratchet.h"

namespace ulmor::publish {

namespace {

constexpr std::size_t kPublicKeySize = 32;

// '=' must stay out of this list: it joins an ID to its key and pads Base64.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';'; }

// Text that decodes to any length but 32 bytes is no key, which lets readTrustKey go on to try it
// as a file path.
std::optional<std::string> publicKey(std::string_view text) {
    auto key = decodeBase64(text);
    if (!key || key->size() != kPublicKeySize) return std::nullopt;
    return *std::move(key);
}

// The entries are views into `text`, which has to outlive them. Runs of separators count as one,
// and text of separators alone gives no entries.
std::vector<std::string_view> entriesOf(std::string_view text) {
    std::vector<std::string_view> entries;
    while (!text.empty()) {
        const auto begin = std::ranges::find_if_not(text, isSeparator);
        text.remove_prefix(static_cast<std::size_t>(begin - text.begin()));
        const auto end = std::ranges::find_if(text, isSeparator);
        const auto size = static_cast<std::size_t>(end - text.begin());
        if (size > 0) entries.push_back(text.substr(0, size));
        text.remove_prefix(size);
    }
    return entries;
}

// An ID that is not of the expected form counts as 0, below the numbers in use, which start at 1.
std::uint32_t numberOf(std::string_view keyId) { return updater::keyNumber(keyId).value_or(0); }

std::string trustFilePath(std::string_view folder) { return platform::joinPath({folder, kTrustKeyFile}); }

bool holdsKey(const KeySet& keys, std::string_view key) {
    return std::ranges::any_of(keys, [&](const auto& entry) { return entry.second == key; });
}

// Every key of `part` is in `whole` under the same ID.
bool within(const KeySet& part, const KeySet& whole) {
    return std::ranges::all_of(part, [&](const auto& entry) {
        const auto found = whole.find(entry.first);
        return found != whole.end() && found->second == entry.second;
    });
}

// The set the launchers trust, as the command line and the folder say; none
// when neither does.
Result<std::optional<KeySet>> trustedKeys(const Options& options, const KeyCheck& check) {
    const auto given = options.get(kTrustKeyOption.name);
    // Without --trust-key the folder's set decides, and it may be absent.
    if (!given) return check.stored;
    auto keys = readTrustKey(*given);
    if (!keys) return fail(keys.error());
    // The given set may hold more keys than the stored one but must contain all of those, unless
    // --new-key says the launchers were rebuilt.
    if (check.stored && !within(*keys, *check.stored) && !options.has(kNewKeyOption.name)) {
        return fail("--trust-key is not the key " + quote(trustFilePath(check.folder)) +
                    " names; launchers built with that one would refuse the release (--new-key if they were rebuilt)");
    }
    return *keys;
}

// --add-key: the key takes the next number of the set, and is no key of it
// already.
Status checkAddable(const KeySet& keys, std::string_view keyId, std::string_view key, std::string_view keyFile) {
    // std::ranges::max needs at least one key. That holds here, as keySetFromText refuses an empty
    // set.
    const std::uint32_t highest = std::ranges::max(keys | std::views::keys | std::views::transform(numberOf));
    // With keys 1 and 2 in the set, 2 is refused and 3 or above passes.
    if (numberOf(keyId) <= highest) {
        return fail("--add-key: " + std::string(keyId) + " is not above " + updater::keyIdOf(highest) +
                    ", the highest key the launchers trust; a new key takes the next number");
    }
    // The number is new but the key may not be: one key under two IDs would make the text of the
    // set unreadable to keySetFromText.
    if (holdsKey(keys, key)) {
        return fail("--add-key: the key " + quote(keyFile) + " is in the set already under another key ID");
    }
    return {};
}

// The set to check against is known: the key must be in it under its ID,
// or be added to it.
Status checkInSet(const Options& options, const KeySet& trusted, KeyCheck& check, std::string_view keyId,
                  std::string_view key, std::string_view keyFile) {
    const bool given = options.has(kTrustKeyOption.name);
    const auto found = trusted.find(keyId);
    // For a key already in the set, the folder's set stays as it is, even if --trust-key names
    // more keys. Only a folder without one takes over the given set.
    check.next = check.stored.value_or(trusted);
    if (found != trusted.end() && found->second == key) return {};
    // --new-key lets a key take over from the folder's, never from the one given.
    if (options.has(kNewKeyOption.name) && !given) {
        // The new key stands alone: the other stored keys are dropped, not kept beside it.
        check.next = {{std::string(keyId), std::string(key)}};
        return {};
    }
    const std::string source = given ? "the --trust-key" : "the key " + quote(trustFilePath(check.folder));
    // The ID is known but belongs to another key. --add-key cannot help here, because it needs a
    // number of its own.
    if (found != trusted.end()) {
        return fail("the key " + quote(keyFile) + " is not " + source +
                    " the launchers have built in; they would refuse the release" +
                    (given ? "" : " (--new-key if they were rebuilt)"));
    }
    if (!options.has(kAddKeyOption.name)) {
        return fail(std::string(keyId) + " is not among " +
                    (given ? "the --trust-key keys" : quote(trustFilePath(check.folder))) +
                    "; launchers built without it would refuse the release (--add-key once launchers built with "
                    "ULMOR_NEXT_TRUST_KEYS=" +
                    std::string(keyId) + "=" + encodeBase64(key) + " are out)");
    }
    check.next = trusted;
    // insert() leaves existing entries alone, so where both sets hold an ID the trusted key stays
    // and the stored set only fills gaps.
    if (check.stored) check.next.insert(check.stored->begin(), check.stored->end());
    if (auto addable = checkAddable(check.next, keyId, key, keyFile); !addable) return addable;
    check.next.emplace(std::string(keyId), std::string(key));
    return {};
}

// No set to check against: the key must have signed the manifest it replaces.
Status checkAgainstManifest(const Options& options, KeyCheck& check, const std::optional<CurrentManifest>& found,
                            std::string_view keyId, std::string_view key, std::string_view keyFile,
                            std::string_view currentManifest, bool init) {
    check.next = {{std::string(keyId), std::string(key)}};
    if (options.has(kNewKeyOption.name)) return {};
    // The ID has to agree as well as the signature; the same key under another ID does not pass.
    if (found && found->manifest.KeyID == keyId && signedWith(*found, key)) return {};
    if (found) {
        return fail("the key " + quote(keyFile) + " did not sign " + quote(currentManifest) +
                    "; launchers built with that key would refuse the release (--new-key if they were rebuilt)");
    }
    // An empty folder offers nothing to compare with, so the first key is accepted only when the
    // caller asked to start a new one.
    if (init) return {};
    return fail(quote(check.folder) + " holds no manifest and no " + std::string(kTrustKeyFile) +
                " to check the key against; give --trust-key with the launchers' ULMOR_TRUST_KEY");
}

// Launchers that verified the current manifest retired every key below its.
Status checkNotRetired(const Options& options, const std::optional<CurrentManifest>& found, std::string_view keyId,
                       std::string_view currentManifest) {
    // The manifest's own number passes: after one signed as ulmor-stable-3, key 2 is refused while
    // 3 and 4 go through. "force" skips this check.
    if (!found || options.has("force") || numberOf(keyId) >= numberOf(found->manifest.KeyID)) return {};
    return fail(quote(currentManifest) + " is signed as " + found->manifest.KeyID +
                ": launchers that verified it refuse " + std::string(keyId) +
                " and every lower key for good; sign with " + found->manifest.KeyID + " or a later key");
}

}  // namespace

std::optional<KeySet> keySetFromText(std::string_view text) {
    const std::vector<std::string_view> entries = entriesOf(text);
    // A single entry without the ID prefix is a bare key and stands for number 1. Several keys
    // each need an ID, so a bare key among them makes the whole text invalid.
    if (entries.size() == 1 && !entries.front().starts_with(updater::kStableKeyPrefix)) {
        auto key = publicKey(entries.front());
        if (!key) return std::nullopt;
        return KeySet{{updater::keyIdOf(1), *std::move(key)}};
    }
    KeySet keys;
    for (const std::string_view entry : entries) {
        // Splits at the first '='; later ones are the key's Base64 padding.
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view id = entry.substr(0, equals);
        auto key = publicKey(entry.substr(equals + 1));
        if (!updater::keyNumber(id) || !key || holdsKey(keys, *key)) return std::nullopt;
        // emplace() reports an ID that is there already, so a repeated ID is refused, not
        // overwritten.
        if (!keys.emplace(std::string(id), *std::move(key)).second) return std::nullopt;
    }
    if (keys.empty()) return std::nullopt;
    return keys;
}

std::string keySetText(const KeySet& keys) {
    // Key 1 on its own is written bare, the form keySetFromText reads back as number 1.
    if (keys.size() == 1 && keys.begin()->first == updater::keyIdOf(1))
        return encodeBase64(keys.begin()->second) + "\n";
    std::vector<std::pair<std::string, std::string>> sorted(keys.begin(), keys.end());
    // Sorted by number, since as text ulmor-stable-10 would come before ulmor-stable-2.
    std::ranges::sort(sorted, {}, [](const auto& entry) { return numberOf(entry.first); });
    std::string text;
    for (const auto& [id, key] : sorted) text += id + "=" + encodeBase64(key) + "\n";
    return text;
}

std::string keySetLine(const KeySet& keys) {
    std::string text = keySetText(keys);
    // Drops the final newline so that it does not become a trailing space. The set must not be
    // empty, or there would be nothing to remove.
    text.pop_back();
    std::ranges::replace(text, '\n', ' ');
    return text;
}

Result<KeySet> readTrustKey(std::string_view value) {
    // The value is tried as keys first, and is taken as a path only if that fails.
    if (auto keys = keySetFromText(value)) return *std::move(keys);
    auto file = platform::readFile(value);
    if (!file) return fail("--trust-key " + quote(value) + " is neither a Base64 public key nor a file holding one");
    if (auto keys = keySetFromText(*file)) return *std::move(keys);
    return fail("--trust-key: " + quote(value) + " holds no Base64 public key");
}

Result<std::optional<KeySet>> readStoredTrustKey(std::string_view folder) {
    const std::string path = trustFilePath(folder);
    auto text = platform::readFile(path);
    if (!text) {
        // Only a missing file means that no set is stored. Other read errors, and text that does
        // not parse, are failures, so a damaged file does not switch the check over to the
        // manifest.
        if (platform::isNotFound(text.error())) return std::nullopt;
        return fail(text.error());
    }
    if (auto keys = keySetFromText(*text)) return *std::move(keys);
    return fail(quote(path) + " holds no Base64 public key; write the launchers' ULMOR_TRUST_KEY into it");
}

Result<std::string> signingKeyId(const Options& options) {
    std::string id = options.get("key-id").value_or(updater::keyIdOf(1));
    if (!updater::keyNumber(id)) return fail("--key-id must be ulmor-stable-N (N from 1), not " + quote(id));
    return id;
}

Result<KeyCheck> checkKeyMatch(const Options& options, const SigningKey& key, std::string_view keyId,
                               std::string_view keyFile, std::string_view currentManifest, bool init) {
    KeyCheck check{.folder = platform::parentPath(currentManifest), .stored = std::nullopt, .next = {}};
    auto stored = readStoredTrustKey(check.folder);
    if (!stored) return fail(stored.error());
    check.stored = *std::move(stored);
    auto trusted = trustedKeys(options, check);
    if (!trusted) return fail(trusted.error());
    // Read even when there is a set to check against, because checkNotRetired needs the manifest's
    // key ID in both cases.
    auto current = readCurrentManifest(currentManifest);
    if (!current) return fail(current.error());
    const std::string& publicKey = key.publicKey();
    const std::optional<KeySet>& set = *trusted;
    const Status matched =
        set ? checkInSet(options, *set, check, keyId, publicKey, keyFile)
            : checkAgainstManifest(options, check, *current, keyId, publicKey, keyFile, currentManifest, init);
    if (!matched) return fail(matched.error());
    if (auto kept = checkNotRetired(options, *current, keyId, currentManifest); !kept) return fail(kept.error());
    return check;
}

Status recordTrustKey(const KeyCheck& check) {
    // A folder with no stored set never compares equal, so its first set is always written.
    if (check.stored == check.next) return {};
    const std::string path = trustFilePath(check.folder);
    const std::string text = keySetText(check.next);
    // Written before anything is printed, so the messages below describe a file that is in place.
    if (auto written = writeFileAtomically(path, text); !written) return written;
    const bool one = check.next.size() == 1 && check.next.begin()->first == updater::keyIdOf(1);
    const std::string first = one ? encodeBase64(check.next.begin()->second) : "";
    if (!check.stored) {
        const std::string where = quote(path);
        platform::writeStdout(one ? "the trust key is " + first + " (" + where +
                                        "): launchers must be built with ULMOR_TRUST_KEY=" + first + "\n"
                                  : "the trust keys are in " + where + ": launchers must be built with them\n");
        return {};
    }
    // Nothing stored was lost or changed, so keys were only added, and each new one gets its own
    // line. Otherwise a stored key was replaced or dropped, which the last message reports.
    if (within(*check.stored, check.next)) {
        for (const auto& [id, key] : check.next) {
            if (check.stored->contains(id)) continue;
            std::string line = "added ";
            line.append(id).append(" to ").append(quote(path));
            line.append(": launchers built with ULMOR_NEXT_TRUST_KEYS=")
                .append(id)
                .append("=")
                .append(encodeBase64(key));
            line.append(
                " install releases signed with it and from then on refuse every lower key; launchers built "
                "without it refuse them until their players update the launcher\n");
            platform::writeStdout(line);
        }
        return {};
    }
    const std::string now = keySetLine(check.next);
    platform::writeStdout("the trust key is now " + now + ": launchers built with " + keySetLine(*check.stored) +
                          " refuse this release and every later one until their players install a launcher "
                          "built with " +
                          (one ? "ULMOR_TRUST_KEY=" + first : "that key") + "\n");
    return {};
}

}  // namespace ulmor::publish
