// Launchers trust one release key, built in. A manifest signed with any other
// key locks every player out, so a signing command first makes sure the key
// is the one they trust: the one given with --trust-key, else the one that
// signed the manifest being replaced. --new-key skips the second check, for
// the day the launchers were rebuilt with a new key.
#pragma once

#include <string_view>

#include "base/error.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/signing_key.h"

namespace ulmor::publish {

// The options that go with every signing command.
inline constexpr OptionRule kTrustKeyOption{"trust-key"};
inline constexpr OptionRule kNewKeyOption{.name = "new-key", .flag = true};

// `keyFile` names the key in messages; `currentManifest` is the stable.json
// the new one replaces (it may not exist).
[[nodiscard]] Status checkKeyMatch(const Options& options, const SigningKey& key, std::string_view keyFile,
                                   std::string_view currentManifest);

// --trust-key: the Base64 text of a public key, or a file that holds it
// (the one the launcher build was given).
[[nodiscard]] Result<std::string> readTrustKey(std::string_view value);

}  // namespace ulmor::publish
