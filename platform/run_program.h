// Running a helper program to its end, as a console tool does: ulmor-publish
// hands uploads to rclone this way, and the launcher runs its successor.
#pragma once

#include <chrono>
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

struct ProgramOutput {
    int status = 0;      // as runProgram returns it
    std::string output;  // the first `limit` bytes of its standard output
};

// Runs the program at the path `program` with the arguments, standard input
// and error on the null device, and reads its standard output (bytes beyond
// `limit` are read and dropped). A program still running after `timeout` is
// killed, and the run fails with "PROGRAM did not finish within N ms".
[[nodiscard]] Result<ProgramOutput> runForOutput(std::string_view program, std::span<const std::string> args,
                                                 std::chrono::milliseconds timeout, std::size_t limit);

}  // namespace ulmor::platform
