// The staged release in a run: when the verified stable.json offers a newer
// release to a share of the players and this root's bucket is in it, that
// release's own manifest is fetched, checked against the size and SHA-256
// stable.json lists, verified like stable.json and installed instead. A
// release that came this way stays when the rollout is halted: a stable
// release older than it starts it, until a stable release passes it. Only
// for a caller that holds the update lock.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "cmd/ulmor-launcher/active_record.h"
#include "cmd/ulmor-launcher/artifact_source.h"
#include "cmd/ulmor-launcher/install.h"
#include "updater/manifest.h"
#include "updater/time.h"
#include "updater/verify.h"

namespace ulmor::launcher {

struct ReleaseChoice {
    updater::Manifest manifest;  // the release to install
    bool staged = false;         // the staged one, not stable.json's
};

// The staged release when stable.json lists one for this root's bucket and
// it passes every check (its manifest verified at `now` with `keys` on the
// channel of `stable`, a version above stable's); else stable.json's own
// release, with "Staged release not used: REASON" on standard output when a
// staged one was offered to this root and refused.
[[nodiscard]] ReleaseChoice chooseRelease(std::string_view releaseRoot, const updater::Manifest& stable,
                                          const ArtifactSource& source, const updater::TrustKeys& keys,
                                          updater::Time now);

// True when the installed release is newer than `offered` and came from a
// staged rollout: it stays, and no rollback is refused.
[[nodiscard]] bool keepsStagedRelease(std::string_view releaseRoot, const Installed& record,
                                      const updater::Manifest& offered);

// Installs the chosen release through `install` (which installs the
// manifest's release into the record), keeping the record of where it came
// from: written before a staged release is installed, dropped once a stable
// one is. A staged release that stays only has its executable looked up; a
// repair of one fails, since the CDN no longer offers it to this root.
[[nodiscard]] Status installChosen(std::string_view releaseRoot, const Installed& record, const ReleaseChoice& choice,
                                   IfInstalled ifInstalled,
                                   const std::function<Status(const updater::Manifest&)>& install);

}  // namespace ulmor::launcher
