// A manifest that passes every rule, for tests to change one thing in.
#pragma once

#include <string>

#include "updater/manifest.h"

namespace ulmor::testing {

// A well-formed SHA-256 digest text.
inline const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Stable 1.4.0 under key "ulmor-stable-1", valid through May 2024, with
// the one artifact releases/1.4.0/client.zip.
[[nodiscard]] updater::Manifest validManifest();

}  // namespace ulmor::testing
