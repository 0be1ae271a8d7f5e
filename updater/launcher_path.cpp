/*
 * Builds the paths of launcher builds and splits them again; parsing accepts a platform only from
 * the table and only with that platform's own file name.
 */
#include "updater/launcher_path.h"

namespace ulmor::updater {

namespace {

constexpr std::string_view kFolder = "launcher/";

}  // namespace

const LauncherPlatform* findLauncherPlatform(std::string_view name) {
    for (const LauncherPlatform& platform : kLauncherPlatforms) {
        if (platform.name == name) return &platform;
    }
    return nullptr;
}

std::string launcherPath(std::string_view version, const LauncherPlatform& platform) {
    return std::string(kFolder) + std::string(version) + "/" + std::string(platform.name) + "/" +
           std::string(platform.fileName);
}

std::optional<LauncherBuildPath> parseLauncherPath(std::string_view path) {
    if (!path.starts_with(kFolder)) return std::nullopt;
    path.remove_prefix(kFolder.size());
    const std::size_t first = path.find('/');
    // For "1.4.0/linux-x64/ulmor-launcher" the slashes are at 5 and 15. Without a first slash the
    // search is skipped and both stay npos.
    const std::size_t second = first == std::string_view::npos ? first : path.find('/', first + 1);
    if (second == std::string_view::npos || first == 0) return std::nullopt;
    const LauncherPlatform* platform = findLauncherPlatform(path.substr(first + 1, second - first - 1));
    // A further slash would stay in this last part and so fail the comparison.
    if (platform == nullptr || path.substr(second + 1) != platform->fileName) return std::nullopt;
    return LauncherBuildPath{path.substr(0, first), platform};
}

}  // namespace ulmor::updater
