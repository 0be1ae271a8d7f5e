// The release keys built into the launcher: ULMOR_TRUST_KEY under
// "ulmor-stable-1", and each key of ULMOR_NEXT_TRUST_KEYS under its own
// number, so that a launcher shipped today already trusts the key that
// takes over when the current one leaks or is lost.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/ulmor-launcher/cdn_settings.h"
#include "updater/verify.h"

namespace ulmor::launcher {

// The whole set, or "invalid built-in trust key" when any key is not the
// Base64 of 32 bytes, or an entry is not "ulmor-stable-N=BASE64" with N from
// 2 and each N once (the build checks all of that first).
[[nodiscard]] Result<updater::TrustKeys> builtInTrustKeys(const CdnSettings& cdn);

// The key IDs of that set, lowest number first, for display; empty when
// the set is invalid.
[[nodiscard]] std::vector<std::string> builtInKeyIds(const CdnSettings& cdn);

}  // namespace ulmor::launcher
