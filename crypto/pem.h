// PEM text (RFC 7468) of DER bytes: the Base64 body in lines of 64
// characters, every line ending in a single line feed.
#pragma once

#include <string>
#include <string_view>

namespace ulmor::crypto {

// The Base64 body made on the way is wiped, so that a private key leaves no
// copy behind but the result, which the caller wipes after writing it.
[[nodiscard]] std::string pemBlock(std::string_view label, std::string_view der);

}  // namespace ulmor::crypto
