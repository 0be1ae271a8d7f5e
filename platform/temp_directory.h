// The system's folder for temporary files.
#pragma once

#include <string>

#include "base/error.h"

namespace ulmor::platform {

// $TMPDIR (when absolute), else /tmp on POSIX; GetTempPathW on Windows.
[[nodiscard]] Result<std::string> temporaryDirectory();

}  // namespace ulmor::platform
