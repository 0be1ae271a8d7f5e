// The patch path of an installation: when the manifest offers a patch from
// the installed release, the new release's tree is built from the patch and
// the installed tree, so the update downloads only what changed.
#pragma once

#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "cmd/ulmor-launcher/active_record.h"
#include "cmd/ulmor-launcher/artifact_source.h"
#include "cmd/ulmor-launcher/install_events.h"
#include "package/unpack.h"
#include "updater/manifest.h"

namespace ulmor::launcher {

// The artifact releases/{version}/patch-from-{installed}.zip when the
// manifest lists it (the last such), else nullptr.
[[nodiscard]] const updater::Artifact* patchFor(const updater::Manifest& manifest, const Installed& record);

struct PatchJob {
    std::string_view releaseRoot;
    const Installed& record;   // the installed release the patch starts from
    std::string_view version;  // the release being installed
    const updater::Artifact& patch;
    const ArtifactSource& source;
    InstallEvents& events;
    std::stop_token stop;
    package::WrittenFiles* written = nullptr;  // receives each file of the new tree
};

// Downloads the patch and builds `runtime` from it and the installed tree.
// True when `runtime` is whole. False on any fault of the patch path (named
// on standard output): then nothing of the patch work is left, and the
// caller installs the full package. Fails only when the installation was
// cancelled.
[[nodiscard]] Result<bool> buildFromPatch(const PatchJob& job, std::string_view runtime);

}  // namespace ulmor::launcher
