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

// The players' shared folder at the top of every release, linked in by the
// launcher: no package may hold anything under this name.
inline constexpr std::string_view kSharedDataFolder = "data";

// Whether a release name ("a/b/c") is one of kLauncherWrittenFiles, or lies
// in the shared data folder, as a file system that ignores letter case
// would match it: on Windows "DRAVON.INI" opens the settings file.
[[nodiscard]] bool isLauncherWrittenFile(std::string_view name) noexcept;
[[nodiscard]] bool isInSharedData(std::string_view name) noexcept;

}  // namespace ulmor::package
