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

// Files the launcher writes into a release's tree after unpacking (the
// settings carried over from the release before, the loopback TLS identity),
// so an installed tree may hold other bytes under these names than its
// package did. A patch never takes them from the old release.
inline constexpr std::string_view kSettingsFile = "Dravon.ini";
inline constexpr std::array<std::string_view, 3> kLauncherWrittenFiles{
    kSettingsFile,
    "pellix/vesk/vesk.key",
    "pellix/vesk/vesk.crt",
};

}  // namespace ulmor::package
