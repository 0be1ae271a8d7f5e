// Strong random numbers: release key seeds, certificate serial numbers and
// the unpredictable names of stage folders and temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace ulmor::crypto {

// `count` bytes from libgcrypt's strong generator. The caller wipes them
// when they are a secret. Fails only when libgcrypt cannot be initialised.
[[nodiscard]] Result<std::string> randomBytes(std::size_t count);

// A uniform 32-bit number from the same generator.
[[nodiscard]] Result<std::uint32_t> randomNumber();

}  // namespace ulmor::crypto
