// A manifest's validity window from the command line: issued now unless
// --issued says otherwise, and valid for 30 days unless --valid-for or
// --expires (never both) says otherwise.
#pragma once

#include <chrono>

#include "base/error.h"
#include "tools/ulmor-publish/options.h"
#include "updater/time.h"

namespace ulmor::publish {

inline constexpr std::chrono::seconds kDefaultValidity = std::chrono::days(30);

struct ValidityWindow {
    updater::Time issued;
    updater::Time expires;
};

// Reads --issued, --valid-for and --expires; their errors are usage errors.
// Whether the window is sound is left to the manifest rules.
[[nodiscard]] Result<ValidityWindow> validityWindow(const Options& options);

}  // namespace ulmor::publish
