// What may replace the manifest players read now. A new stable.json that a
// launcher would refuse, or that makes launchers that installed the live
// release refuse to go on, locks players out the moment it is uploaded; each
// such replacement is named here, so that the upload refuses it before it
// copies anything (or, with --force, says what it overrides).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ulmor-publish/current_manifest.h"
#include "updater/time.h"
#include "updater/verify.h"

namespace ulmor::publish {

inline constexpr std::chrono::seconds kDefaultMinValidity = std::chrono::days(7);

struct Replacement {
    const CurrentManifest* live = nullptr;  // none on a new CDN
    const CurrentManifest* next = nullptr;  // the one going up
    updater::TrustKeys trustKeys;           // the keys launchers are built with
    bool keyChanges = false;                // the live manifest's keys are being replaced (--new-key)
    updater::Time now;
    std::chrono::seconds minValidity = kDefaultMinValidity;
};

// Every reason the replacement would lock players out, each one line, in
// the order a release engineer should fix them; empty when it is sound.
[[nodiscard]] std::vector<std::string> replacementRefusals(const Replacement& replacement);

// Days, hours and minutes, as "6d 23h 59m".
[[nodiscard]] std::string durationText(std::chrono::seconds span);

}  // namespace ulmor::publish
