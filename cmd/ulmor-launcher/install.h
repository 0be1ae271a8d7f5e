// The installation transaction: brings the release root up to the release
// a verified manifest names, through a private stage directory, so that the
// active release changes only with the final rename of the record.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/ulmor-launcher/active_record.h"
#include "cmd/ulmor-launcher/artifact_source.h"
#include "cmd/ulmor-launcher/install_events.h"
#include "updater/manifest.h"

namespace ulmor::launcher {

// What becomes of a release that is already installed: kept as it is, or
// installed again (a repair).
enum class IfInstalled : bool { Keep, Reinstall };

// The manifest's client package: the artifact releases/{version}/client.zip,
// or none.
[[nodiscard]] const updater::Artifact* clientPackage(const updater::Manifest& manifest);

// On success `record` holds the release that is active afterwards: the
// manifest's newly installed one, or the one already installed. On failure
// `record` is left exactly as passed in, and no stage directory remains.
// `events` follows the installation; a stop request ends it within a second
// with an ErrorKind::Cancelled error. Until the new release is recorded, the
// download stays in {root}/.partial/, partial or whole, for the next attempt.
// Beside the new release goes the record of its files ({root}/{version}.files).
[[nodiscard]] Status install(std::string_view releaseRoot, Installed& record, const updater::Manifest& manifest,
                             const ArtifactSource& source, InstallEvents& events, std::stop_token stop = {},
                             IfInstalled ifInstalled = IfInstalled::Keep);

// Deletes every {root}/.stage-{digits} left by an installation that was
// killed or whose stage could not be deleted at the time. Only for a caller
// that holds the update lock: no other installation can be running then.
// Links are removed as links; failures are ignored, a later run tries again.
void removeLeftoverStages(std::string_view releaseRoot);

// "Downloading Ulmor 1.4.0 (12 MiB)\n": the size in whole MiB, an exact
// half rounded to the even neighbour.
[[nodiscard]] std::string progressLine(std::string_view version, std::int64_t size);

}  // namespace ulmor::launcher
