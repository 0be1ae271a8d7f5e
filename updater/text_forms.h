// The three whole-text forms of Part 2.3, matched by hand (no regular
// expression engine: these are linear scans with no backtracking).
#pragma once

#include <string_view>

namespace ulmor::updater {

// ^[0-9]+\.[0-9]+\.[0-9]+(?:-[0-9A-Za-z]+(?:[.-][0-9A-Za-z]+)*)?$
// (any length; Validate adds the 64-byte bound).
[[nodiscard]] bool isVersionText(std::string_view text) noexcept;

// ^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$
[[nodiscard]] bool isKeyID(std::string_view text) noexcept;

// ^[0-9a-f]{64}$
[[nodiscard]] bool isDigestText(std::string_view text) noexcept;

}  // namespace ulmor::updater
