// A staged release in the CDN folder: the new release's own signed manifest
// at rollout/{P}/stable.json, and stable.json, still naming the current
// release for everyone, listing that file (its size and SHA-256) among its
// artifacts. Launchers whose bucket is below P install the staged release;
// the others, and launchers that know no rollouts, the stable one. Every
// change re-signs both with a new validity window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/signing_key.h"
#include "tools/ulmor-publish/validity.h"
#include "updater/staged_release.h"

namespace ulmor::publish {

// A share given on the command line: a whole percentage from 1 to 99.
[[nodiscard]] Result<unsigned> parseRolloutPercent(std::string_view text);

// Where a halted rollout keeps the staged manifest, so that it can be
// resumed or completed: a path no launcher takes for a staged release.
inline constexpr std::string_view kHaltedManifest = "rollout/halted/stable.json";

// DIR/stable.json and the staged release it offers, as the folder holds them.
struct StagedCdn {
    CurrentManifest stable;
    std::optional<updater::StagedRelease> offer;
    // The file the offer lists; without an offer, a halted release above
    // the stable one (kHaltedManifest).
    std::optional<CurrentManifest> staged;
};

// Fails when DIR/stable.json is missing or cannot be read as a manifest, and
// when the staged manifest it lists is not that file or no manifest.
[[nodiscard]] Result<StagedCdn> readStagedCdn(std::string_view cdn);

// Keeps the staged manifest at kHaltedManifest.
[[nodiscard]] Status keepHalted(std::string_view cdn, const CurrentManifest& staged);

// Both files of a staged release, signed.
struct SignedOffer {
    unsigned percent = 0;
    std::string staged;  // rollout/{percent}/stable.json
    std::string stable;  // stable.json
};

// stable.json offering the staged manifest `staged` (V's own, signed) to
// `percent`% of the players: the stable manifest's own release and files
// (checked to be in the folder as listed), any staged release it offered
// replaced, signed in the window after the checks every signing command
// makes. Fails unless V is above the stable release.
[[nodiscard]] Result<SignedOffer> signOffer(std::string_view cdn, const CurrentManifest& stable, std::string staged,
                                            unsigned percent, const ValidityWindow& window, const SigningKey& key);

// The manifest signed again in the window, same release and files (checked
// to be in the folder as listed).
[[nodiscard]] Result<std::string> signAgain(std::string_view cdn, updater::Manifest manifest,
                                            const ValidityWindow& window, const SigningKey& key);

// The stable manifest without any staged release, in the window.
[[nodiscard]] updater::Manifest withoutStaged(updater::Manifest stable);

// rollout/{P}/stable.json, then stable.json, each through a temporary file
// and a rename: stable.json never lists a file that is not there yet. A
// halted release kept in the folder is dropped: this one replaces it.
[[nodiscard]] Status writeOffer(std::string_view cdn, const SignedOffer& offer);

}  // namespace ulmor::publish
