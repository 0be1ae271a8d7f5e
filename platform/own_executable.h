// The launcher's own executable file: where the system says it is, the
// platform the release CDN lists its builds for, and putting a newer build
// in its place while it runs.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::platform {

// The platform whose launcher builds this one replaces itself with.
#ifdef _WIN32
inline constexpr std::string_view kLauncherPlatform = "windows-x64";
#else
inline constexpr std::string_view kLauncherPlatform = "linux-x64";
#endif

// The running program's file as the system knows it (never argument zero,
// which the caller may have written as it liked).
[[nodiscard]] Result<std::string> ownExecutable();

// Puts `replacement`, a file in the same folder, in the place of `running`,
// the running program's file. POSIX: one rename over it (`aside` unused).
// Windows, where the file of a running program can be renamed but not
// replaced: `running` moves to `aside` first, then `replacement` moves in;
// when that fails, the running file goes back. Each rename with the retry
// policy of platform/retry.h.
[[nodiscard]] Status replaceOwnExecutable(std::string_view running, std::string_view replacement,
                                          std::string_view aside);

}  // namespace ulmor::platform
