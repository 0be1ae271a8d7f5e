// The one place where libgcrypt is initialised. The library's own crypto
// calls it before first use; the launcher and ulmor-publish may call it
// early (it is idempotent and thread-safe) to learn about a failure first.
#pragma once

#include "base/error.h"

namespace ulmor::updater {

// Checks that the loaded libgcrypt is at least the version we were built
// against, sets up its secure memory pool without warnings (the launcher is
// not privileged, so the pool may be unlockable), and declares the
// initialisation finished. When another component of the process has
// already finished libgcrypt's initialisation, nothing is changed.
// Error: "libgcrypt initialisation failed: version %s, need %s".
[[nodiscard]] Status initCrypto();

}  // namespace ulmor::updater
