// Process start-up: hardening and the command line as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace ulmor::platform {

// Windows: DLLs load from system32 only, before anything else is loaded.
// POSIX: SIGPIPE is ignored, so writes to a closed pipe just fail.
void hardenProcess() noexcept;

#ifdef _WIN32
[[nodiscard]] std::vector<std::string> argumentsFromWide(int argc, wchar_t** argv);
#endif

}  // namespace ulmor::platform
