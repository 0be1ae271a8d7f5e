// Which published releases a new release gets patches from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tools/ulmor-publish/options.h"

namespace ulmor::publish {

// The versions each --patch-from names and the --patch-from-last N newest
// releases whose client.zip is in the CDN folder, all below `version`,
// without repeats, newest first. A named version that is no stable version,
// is not below `version` or has no client.zip in the folder is refused.
[[nodiscard]] Result<std::vector<std::string>> patchSources(const Options& options, std::string_view cdn,
                                                            std::string_view version);

// The count --patch-from-last gives (0 without it), or a usage error.
[[nodiscard]] Result<std::size_t> patchFromLast(const Options& options);

// Every release whose client.zip is in the CDN folder, newest first.
[[nodiscard]] Result<std::vector<std::string>> publishedReleases(std::string_view cdn);

// CDN/releases/VERSION/client.zip
[[nodiscard]] std::string clientPackagePath(std::string_view cdn, std::string_view version);

}  // namespace ulmor::publish
