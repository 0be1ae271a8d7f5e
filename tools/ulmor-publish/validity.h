// A manifest's validity window from the command line. It is issued 10
// minutes before now unless --clock-skew or --issued says otherwise, so that
// players whose clocks run behind accept a release the moment it is out, and
// it is valid for 30 days from now unless --valid-for or --expires (never
// both) says otherwise.
#pragma once

#include <chrono>

#include "base/error.h"
#include "tools/ulmor-publish/options.h"
#include "updater/time.h"

namespace ulmor::publish {

inline constexpr std::chrono::seconds kDefaultValidity = std::chrono::days(30);
inline constexpr std::chrono::seconds kDefaultClockSkew = std::chrono::minutes(10);

struct ValidityWindow {
    updater::Time issued;
    updater::Time expires;
};

// Reads --issued, --clock-skew, --valid-for and --expires; their errors are
// usage errors. Whether the window is sound is left to the manifest rules.
[[nodiscard]] Result<ValidityWindow> validityWindow(const Options& options);

}  // namespace ulmor::publish
