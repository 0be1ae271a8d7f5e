// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::platform {

// The variable's value; on Windows the name is matched without regard to
// letter case, as the system does.
[[nodiscard]] std::optional<std::string> environmentVariable(std::string_view name);

// The per-user cache directory: %LocalAppData% on Windows; $XDG_CACHE_HOME,
// else $HOME/.cache on POSIX. An undefined or empty variable is an error
// whose text names it ("%LocalAppData% is not defined").
[[nodiscard]] Result<std::string> userCacheDirectory();

}  // namespace ulmor::platform
