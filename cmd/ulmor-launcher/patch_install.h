// The patch path of an installation: when the manifest offers a patch from
// the installed release, the new release's tree is built from the patch and
// the installed tree, so the update downloads only what changed.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/ulmor-launcher/active_record.h"
#include "cmd/ulmor-launcher/artifact_source.h"
#include "cmd/ulmor-launcher/install_events.h"
#include "package/unpack.h"
#include "updater/manifest.h"

namespace ulmor::launcher {

// The patches from the installed release the manifest lists, in the order
// they are tried: releases/{version}/delta-from-{installed}.zip, then
// releases/{version}/patch-from-{installed}.zip (of each name the last).
[[nodiscard]] std::vector<const updater::Artifact*> listedPatches(const updater::Manifest& manifest,
                                                                  const Installed& record);

// Whether to download `patch` instead of `package` in this release root: it
// must be smaller than the package (else it saves nothing) and must not
// have failed here before; and once the package's own download has begun,
// its bytes are never set aside for a patch.
[[nodiscard]] bool usePatch(std::string_view releaseRoot, const updater::Artifact& patch,
                            const updater::Artifact& package);

struct PatchJob {
    std::string_view releaseRoot;
    const Installed& record;   // the installed release the patch starts from
    std::string_view version;  // the release being installed
    const updater::Artifact& patch;
    std::span<const std::string> keep;  // the failure marks of every listed patch
    const ArtifactSource& source;
    InstallEvents& events;
    std::stop_token stop;
    package::WrittenFiles* written = nullptr;  // receives each file of the new tree
};

// Downloads the patch and builds `runtime` from it and the installed tree.
// Any fault is returned as it is; a stop request as the cancellation.
[[nodiscard]] Status buildFromPatch(const PatchJob& job, std::string_view runtime);

// After any fault of the patch path but a cancellation: names it and what
// is done `instead` on standard output, removes what the patch built, and marks the patch as
// failed, so that this attempt and every later one take the next patch
// listed or the full package.
// Fails only when `runtime` cannot be removed.
[[nodiscard]] Status abandonPatch(const PatchJob& job, std::string_view runtime, const Error& why,
                                  std::string_view instead);

}  // namespace ulmor::launcher
