// The launcher's program entry: options, default release root, the run and
// how its outcome reaches the user.
#pragma once

#include <string>
#include <vector>

#include "cmd/ulmor-launcher/cdn_settings.h"

namespace ulmor::launcher {

// Returns the exit status: 0 success or help, 1 a failed run or no cache
// directory, 2 a bad command line.
[[nodiscard]] int entry(const std::vector<std::string>& args, const CdnSettings& cdn);

}  // namespace ulmor::launcher
