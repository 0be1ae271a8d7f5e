// The program entry: picks the subcommand.
#pragma once

#include <string>
#include <vector>

namespace ulmor::publish {

// `args` includes the program name. Returns the exit status.
[[nodiscard]] int entry(const std::vector<std::string>& args);

}  // namespace ulmor::publish
