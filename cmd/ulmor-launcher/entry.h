// The launcher's program entry: options, default release root, the run and
// how its outcome reaches the user.
#pragma once

#include <string>
#include <vector>

namespace ulmor::launcher {

// Returns the exit status: 0 success or help, 1 a failed run or no cache
// directory, 2 a bad command line.
[[nodiscard]] int entry(const std::vector<std::string>& args);

}  // namespace ulmor::launcher
