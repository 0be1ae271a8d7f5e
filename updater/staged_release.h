// A staged release: a newer release offered to a share of the players
// while stable.json keeps naming the current one for everyone. stable.json
// lists the newer release's own signed manifest as the artifact
// "rollout/{percent}/stable.json"; the share is in the signed path, so no
// one who can only serve files can widen it. Launchers that do not know the
// artifact ignore it.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/stream.h"
#include "updater/manifest.h"
#include "updater/verify.h"

namespace ulmor::updater {

inline constexpr unsigned kMinRolloutPercent = 1;
inline constexpr unsigned kMaxRolloutPercent = 99;

struct StagedRelease {
    Artifact manifest;  // the staged release's stable.json
    unsigned percent = 0;
};

// "rollout/10/stable.json" for 10.
[[nodiscard]] std::string stagedManifestPath(unsigned percent);

// The share of a path "rollout/{P}/stable.json" with P a whole number from 1
// to 99 written without a leading zero; none for any other path.
[[nodiscard]] std::optional<unsigned> stagedPercent(std::string_view path);

// The last artifact of the manifest that is a staged release's manifest;
// none when it lists none.
[[nodiscard]] std::optional<StagedRelease> findStagedRelease(const Manifest& manifest);

// The staged release's manifest from `stream`: its bytes (ReadBounded to the
// envelope limit), checked against the listed size and SHA-256
// (VerifyArtifact's errors), then verified as any stable.json (Verify's
// errors).
[[nodiscard]] Result<Manifest> VerifyStaged(Reader& stream, const StagedRelease& staged, const TrustKeys& keys,
                                            std::string_view channel, Time now);

}  // namespace ulmor::updater
