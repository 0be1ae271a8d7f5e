// The shared data folder {root}/data, which outlives every release, and the
// junction "data" that leads to it from each release's tree.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ulmor::launcher {

// Creates {releaseRoot}/data when missing (an existing folder is kept as it
// is), then the junction {runtimeDirectory}/data to it. Nothing is undone
// on failure.
[[nodiscard]] Status linkData(std::string_view runtimeDirectory, std::string_view releaseRoot);

}  // namespace ulmor::launcher
