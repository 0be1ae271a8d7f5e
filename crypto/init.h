// The one place where libgcrypt is initialised. Every function of this
// library calls it before first use; the launcher and ulmor-publish may call
// it early (it is idempotent and thread-safe) to learn about a failure first.
#pragma once

#include "base/error.h"

namespace ulmor::crypto {

// Checks that the loaded libgcrypt is at least the version we were built
// against, turns secure memory off and declares the initialisation
// finished. When another component of the process has already finished
// libgcrypt's initialisation, nothing is changed.
// Error: "libgcrypt initialisation failed: version %s, need %s".
[[nodiscard]] Status initialise();

}  // namespace ulmor::crypto
