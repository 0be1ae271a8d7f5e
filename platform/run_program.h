// Running a helper program to its end, as a console tool does: ulmor-publish
// hands uploads to rclone this way.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::platform {

// Runs `program` (looked up on the PATH when it names no folder) with the
// arguments, on this process's standard streams and environment, and waits
// for it. Returns its exit status (128 + the signal when a signal ended it);
// fails with "fork/exec PROGRAM: message" when it could not be started.
[[nodiscard]] Result<int> runProgram(std::string_view program, std::span<const std::string> args);

}  // namespace ulmor::platform
