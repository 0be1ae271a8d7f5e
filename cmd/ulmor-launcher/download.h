// Downloading one signed artifact from the CDN to a file, checked as it
// arrives.
#pragma once

#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "cmd/ulmor-launcher/artifact_source.h"
#include "cmd/ulmor-launcher/install_events.h"
#include "updater/manifest.h"

namespace ulmor::launcher {

// Downloads `artifact` (size and SHA-256 checked in the same pass) to
// `destination`, resuming within the run and across runs through
// {releaseRoot}/.partial/; on success the finished file is renamed to
// `destination`. Only for a caller that holds the update lock.
[[nodiscard]] Status downloadArtifact(std::string_view releaseRoot, const updater::Artifact& artifact,
                                      const ArtifactSource& source, std::string_view destination, InstallEvents& events,
                                      std::stop_token stop);

}  // namespace ulmor::launcher
