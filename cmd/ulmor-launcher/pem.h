// PEM text (RFC 7468) of DER bytes: the Base64 body in lines of 64
// characters, every line ending in a single line feed.
#pragma once

#include <string>
#include <string_view>

namespace ulmor::launcher {

[[nodiscard]] std::string pemBlock(std::string_view label, std::string_view der);

}  // namespace ulmor::launcher
