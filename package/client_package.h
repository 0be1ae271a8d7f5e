// What the launcher demands of a client package, shared with the release
// tool so that a release is refused before it reaches players.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ulmor::package {

// The largest client package the launcher downloads.
inline constexpr std::int64_t kClientPackageLimit = 2147483648;  // 2 GiB, inclusive

// Looked up in this order in an unpacked package; the first missing one
// fails the installation.
inline constexpr std::array<std::string_view, 6> kRequiredClientFiles{
    "Ulmor.exe", "Balvane.dll", "PellixGame.dll", "lineup.json", "pellix/ui.zip", "pellix/ui-big.zip",
};

}  // namespace ulmor::package
