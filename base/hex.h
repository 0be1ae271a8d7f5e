// Hexadecimal text of bytes: digests in manifests, unpredictable file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ulmor {

// Lower-case hexadecimal, two digits per byte, high half first.
[[nodiscard]] std::string toHex(std::string_view bytes);

// The bytes of hexadecimal text (either case); nullopt for an odd length or
// a character that is no hex digit.
[[nodiscard]] std::optional<std::string> fromHex(std::string_view text);

}  // namespace ulmor
