// Stable version texts and the number by which releases are ordered.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ulmor::package {

// major × 10^18 + minor × 10^9 + patch: up to 10^27 − 1, beyond 64 bits.
__extension__ using VersionNumber = unsigned __int128;

// Three dot-separated decimal numbers, each "0" or 1 to 9 digits without a
// leading zero; nothing else. Failure: "invalid stable version".
[[nodiscard]] Result<VersionNumber> versionNumber(std::string_view text);

// True when both are stable versions and `version` orders after `than`.
[[nodiscard]] bool isNewerVersion(std::string_view version, std::string_view than);

}  // namespace ulmor::package
