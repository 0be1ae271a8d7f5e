// Launchers trust a set of release keys, built in: "ulmor-stable-1" and the
// keys that take over from it, each under its number. A manifest signed with
// a key outside that set locks every player out, so a signing command first
// makes sure the key is one they trust, under the key ID it signs as. The
// CDN folder names the set in its own file, trust-key.txt (public keys:
// harmless to publish, and uploaded with the releases); --trust-key names it
// on the command line; without either, the key that signed the manifest
// being replaced is the one. --add-key puts the next key into the set once
// launchers built with it are out; --new-key replaces the set, for the day
// the launchers were rebuilt with another key altogether.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/signing_key.h"
#include "updater/verify.h"

namespace ulmor::publish {

// The options that go with every signing command.
inline constexpr OptionRule kTrustKeyOption{"trust-key"};
inline constexpr OptionRule kNewKeyOption{.name = "new-key", .flag = true};
inline constexpr OptionRule kAddKeyOption{.name = "add-key", .flag = true};

inline constexpr std::string_view kTrustKeyFile = "trust-key.txt";

// Key ID -> 32-byte public key.
using KeySet = updater::TrustKeys;

// What the check found, for recordTrustKey once the new manifest is written.
struct KeyCheck {
    std::string folder;            // the folder of the manifest being replaced
    std::optional<KeySet> stored;  // its trust-key.txt, when there is one
    KeySet next;                   // the set trust-key.txt names afterwards
};

// `keyFile` names the key in messages, `keyId` the ID it signs under;
// `currentManifest` is the manifest the new one replaces (it may not exist),
// and trust-key.txt beside it names the trusted set. A folder holding
// neither a manifest nor that file gives nothing to check the key against,
// and is refused unless `init`. A key ID below the one that signed the
// current manifest is refused too unless --force: launchers that verified it
// refuse every lower key from then on.
[[nodiscard]] Result<KeyCheck> checkKeyMatch(const Options& options, const SigningKey& key, std::string_view keyId,
                                             std::string_view keyFile, std::string_view currentManifest,
                                             bool init = false);

// Writes trust-key.txt with the set when it is missing or changed; a change
// is said on standard output with what players will see.
[[nodiscard]] Status recordTrustKey(const KeyCheck& check);

// The set a text names: one Base64 public key alone (the form of
// ULMOR_TRUST_KEY, "ulmor-stable-1"), or entries "ulmor-stable-N=BASE64"
// separated by white space or ";" (the form of ULMOR_NEXT_TRUST_KEYS, the
// first key among them), each ID once and no key twice. None for anything
// else.
[[nodiscard]] std::optional<KeySet> keySetFromText(std::string_view text);

// trust-key.txt's text: the one key alone when the set is "ulmor-stable-1"
// only (the file launchers' builds were always given), else one
// "ulmor-stable-N=BASE64" line per key, lowest number first.
[[nodiscard]] std::string keySetText(const KeySet& keys);

// The same on one line, entries separated by spaces, for messages.
[[nodiscard]] std::string keySetLine(const KeySet& keys);

// --trust-key: a key set's text, or a file that holds one (the one the
// launcher build was given).
[[nodiscard]] Result<KeySet> readTrustKey(std::string_view value);

// trust-key.txt in the folder: none when there is no such file; fails when
// it is there but holds no key set.
[[nodiscard]] Result<std::optional<KeySet>> readStoredTrustKey(std::string_view folder);

// The key ID a signing command signs under: --key-id, "ulmor-stable-N", by
// default "ulmor-stable-1".
[[nodiscard]] Result<std::string> signingKeyId(const Options& options);

}  // namespace ulmor::publish
