// Launchers trust one release key, built in. A manifest signed with any other
// key locks every player out, so a signing command first makes sure the key
// is the one they trust. The CDN folder names that key in its own file,
// trust-key.txt (the public key: harmless to publish, and uploaded with the
// releases); --trust-key names it on the command line; without either, the
// key that signed the manifest being replaced is the one. --new-key accepts
// a key other than those, for the day the launchers were rebuilt with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/signing_key.h"

namespace ulmor::publish {

// The options that go with every signing command.
inline constexpr OptionRule kTrustKeyOption{"trust-key"};
inline constexpr OptionRule kNewKeyOption{.name = "new-key", .flag = true};

inline constexpr std::string_view kTrustKeyFile = "trust-key.txt";

// What the check found, for recordTrustKey once the new manifest is written.
struct KeyCheck {
    std::string folder;                 // the folder of the manifest being replaced
    std::optional<std::string> stored;  // its trust-key.txt, 32 bytes, when there is one
};

// `keyFile` names the key in messages; `currentManifest` is the stable.json
// the new one replaces (it may not exist), and trust-key.txt beside it names
// the trusted key. A folder holding neither a manifest nor that file gives
// nothing to check the key against, and is refused unless `init`.
[[nodiscard]] Result<KeyCheck> checkKeyMatch(const Options& options, const SigningKey& key, std::string_view keyFile,
                                             std::string_view currentManifest, bool init = false);

// Writes trust-key.txt with the public key when it is missing or
// names another key; a change is said on standard output with what players
// will see.
[[nodiscard]] Status recordTrustKey(const KeyCheck& check, std::string_view publicKey);

// --trust-key: the Base64 text of a public key, or a file that holds it
// (the one the launcher build was given).
[[nodiscard]] Result<std::string> readTrustKey(std::string_view value);

// The 32 bytes of a public key written as Base64 (white space around it
// allowed); none for anything else.
[[nodiscard]] std::optional<std::string> publicKeyFromText(std::string_view text);

// trust-key.txt in the folder: none when there is no such file; fails when
// it is there but holds no public key.
[[nodiscard]] Result<std::optional<std::string>> readStoredTrustKey(std::string_view folder);

}  // namespace ulmor::publish
