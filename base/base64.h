// Standard Base64 (RFC 4648 section 4): the alphabet A-Z a-z 0-9 + /, and
// "=" filling the text to a multiple of four characters.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor {

[[nodiscard]] std::string encodeBase64(std::string_view bytes);

// Decodes canonical standard Base64 only: padding required, no white space
// or line breaks, no characters of other alphabets, and the unused low bits
// of the last character zero (so every byte string has exactly one text).
// Error: "illegal base64 data at input byte %d" (the first offending
// offset, counted from 0).
[[nodiscard]] Result<std::string> decodeBase64(std::string_view text);

}  // namespace ulmor
