// What a CDN holds below releases/, release by release, and which releases
// must stay: the ground of `status` and `prune`.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "updater/manifest.h"

namespace ulmor::publish {

// Version -> the names of its files below releases/VERSION/, sorted. Only
// folders named as stable versions count as releases.
using Inventory = std::map<std::string, std::vector<std::string>>;

// From paths "releases/VERSION/NAME" (other paths are left out).
[[nodiscard]] Inventory inventoryOf(const std::vector<std::string>& paths);

// The files below DIR/releases, as paths "releases/VERSION/NAME".
[[nodiscard]] Result<std::vector<std::string>> localReleaseFiles(std::string_view cdn);

// The versions, newest first.
[[nodiscard]] std::vector<std::string> newestFirst(const std::set<std::string>& versions);

// What players still need: the live release, the releases its patches start
// from, `alsoKeep` (the release about to go live), and the `keep` newest.
[[nodiscard]] std::set<std::string> releasesToKeep(const updater::Manifest& live, std::string_view alsoKeep,
                                                   const std::set<std::string>& versions, std::size_t keep);

}  // namespace ulmor::publish
