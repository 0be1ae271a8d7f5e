// The two locks that keep a second launcher out of an installation, and the
// test that a managed folder has not been replaced by a link.
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/lock_file.h"

namespace ulmor::launcher {

// The installation lock ".Ulmor-install.lock" beside the lock directory
// ("Ulmor" in the user cache directory); it exists only while held.
// Failure: "Ulmor installation is busy: <system message>".
[[nodiscard]] Result<platform::LockFile> lockInstallation(std::string_view lockDirectory);

// The update lock "update.lock" inside the release root.
// Failure: "cannot lock Ulmor installation: <system message>".
[[nodiscard]] Result<platform::LockFile> acquire(std::string_view releaseRoot);

// Whether the error is one of the two locks above held by another launcher.
[[nodiscard]] bool isHeldElsewhere(const Error& error);

// A missing path is fine (it is created later); a file or any link in its
// place fails with "unexpected installation directory: <path>".
[[nodiscard]] Status checkInstallDirectory(std::string_view path);

}  // namespace ulmor::launcher
