// Starting the game client.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ulmor::platform {

// Starts `executable` with no arguments besides its own path, `directory`
// as working directory, the launcher's environment and the standard streams
// on the null device; no other handle is inherited and the child is not
// waited for. A missing directory fails with "chdir DIR: message", any other
// failure with "fork/exec EXE: message".
[[nodiscard]] Status startDetached(std::string_view executable, std::string_view directory);

}  // namespace ulmor::platform
