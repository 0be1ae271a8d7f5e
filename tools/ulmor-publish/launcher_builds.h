// The launcher builds a release lists beside its client package, for
// launchers to replace themselves with: each --launcher FILE with its
// --launcher-version and --launcher-platform, given in the same order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/options.h"
#include "updater/manifest.h"

namespace ulmor::publish {

struct LauncherBuild {
    std::string file;            // as given
    std::string version;         // the version the build reports
    std::string platform;        // "windows-x64", "linux-x64"
    updater::Artifact artifact;  // launcher/{version}/{platform}/{file name}
};

// The builds on the command line, each checked before the CDN folder is
// touched: the three options given equally often, a stable version text, a
// known platform, a program of that platform (a PE image for windows-x64,
// ELF for linux-x64), no platform and version twice, and nothing else in
// the CDN folder under its path (a published build never changes).
[[nodiscard]] Result<std::vector<LauncherBuild>> launcherBuilds(const Options& options, std::string_view cdn);

// The launcher builds `current` lists that stay listed: those not given
// again whose file the CDN folder still holds unchanged. Launchers of
// players who have not started since would otherwise miss their update.
// Each is named on standard output, kept or dropped.
[[nodiscard]] std::vector<updater::Artifact> keptLauncherBuilds(const std::optional<CurrentManifest>& current,
                                                                std::string_view cdn,
                                                                const std::vector<LauncherBuild>& given);

}  // namespace ulmor::publish
