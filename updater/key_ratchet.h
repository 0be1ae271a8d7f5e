// Release keys are numbered: "ulmor-stable-1" is the first, and each key that
// takes over gets the next number. Once a launcher has verified a manifest
// signed under key N, the publisher has moved on to N, so every key below it
// is retired for good: a leaked old key must not sign a release that
// launchers still accept. These rules decide that; where the launcher keeps
// the number it reached is its own business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/verify.h"

namespace ulmor::updater {

inline constexpr std::string_view kStableKeyPrefix = "ulmor-stable-";

// N of "ulmor-stable-N": decimal, no leading zero, at least 1, at most 9
// digits. None for any other key ID.
[[nodiscard]] std::optional<std::uint32_t> keyNumber(std::string_view keyId) noexcept;

// "ulmor-stable-N".
[[nodiscard]] std::string keyIdOf(std::uint32_t number);

// The keys a launcher still trusts once it has verified a manifest signed
// under key `floor`: those numbered `floor` or higher. A key ID without a
// number is no release key and is dropped too once a floor is set.
[[nodiscard]] TrustKeys keysFromFloor(const TrustKeys& keys, std::uint32_t floor);

// The floor after verifying a manifest signed under `keyId`: the higher of
// the two numbers.
[[nodiscard]] std::uint32_t raisedFloor(std::uint32_t floor, std::string_view keyId) noexcept;

}  // namespace ulmor::updater
