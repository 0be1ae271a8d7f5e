// Where a manifest lists the launcher's own builds, for launchers to replace
// themselves with: launcher/{version}/{platform}/{file name}, one file name
// per platform. A launcher that does not know the form ignores such entries
// as it ignores every artifact but its client package.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ulmor::updater {

struct LauncherPlatform {
    std::string_view name;      // "windows-x64"
    std::string_view fileName;  // "ulmor-launcher.exe"
};

inline constexpr LauncherPlatform kLauncherPlatforms[] = {
    {"windows-x64", "ulmor-launcher.exe"},
    {"linux-x64", "ulmor-launcher"},
};

// The platform of that name, or nullptr.
[[nodiscard]] const LauncherPlatform* findLauncherPlatform(std::string_view name);

// launcher/{version}/{platform}/{its file name}, for a known platform.
[[nodiscard]] std::string launcherPath(std::string_view version, const LauncherPlatform& platform);

struct LauncherBuildPath {
    std::string_view version;  // as written: the caller judges it
    const LauncherPlatform* platform;
};

// The parts of a launcher build's path (views into `path`), or nothing for
// a path of another form, platform or file name.
[[nodiscard]] std::optional<LauncherBuildPath> parseLauncherPath(std::string_view path);

}  // namespace ulmor::updater
