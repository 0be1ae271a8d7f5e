// libgcrypt set up for the tool: the library's own initialisation, and a
// log handler that keeps libgcrypt's notes off standard error.
#pragma once

#include "base/error.h"

namespace ulmor::publish {

// Idempotent; call before the first libgcrypt call of an operation.
[[nodiscard]] Status startCrypto();

}  // namespace ulmor::publish
