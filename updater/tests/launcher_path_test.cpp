/*
 * Checks that a launcher path splits into version and platform, that near misses are refused
 * whole, and that a path built for each known platform parses back to the same parts.
 */
#include "updater/launcher_path.h"

#include <gtest/gtest.h>

namespace ulmor::updater {
namespace {

TEST(LauncherPath, OnlyTheOneFormOfAKnownPlatformIsALauncherBuild) {
    // The file name belongs to the platform: the .exe ending is required for windows-x64 and
    // refused for linux-x64. An empty version segment is refused as well.
    const std::pair<std::string_view, std::optional<std::pair<std::string_view, std::string_view>>> cases[] = {
        {"launcher/1.0.0/windows-x64/ulmor-launcher.exe", std::pair{"1.0.0", "windows-x64"}},
        {"launcher/2.10.3/linux-x64/ulmor-launcher", std::pair{"2.10.3", "linux-x64"}},
        // The version is only carried: its callers judge it.
        {"launcher/v1/linux-x64/ulmor-launcher", std::pair{"v1", "linux-x64"}},
        {"launcher/1.0.0/linux-x64/ulmor-launcher.exe", std::nullopt},
        {"launcher/1.0.0/windows-x64/ulmor-launcher", std::nullopt},
        {"launcher/1.0.0/macos-arm64/ulmor-launcher", std::nullopt},
        {"launcher/1.0.0/linux-x64/ulmor-launcher/x", std::nullopt},
        {"launcher//linux-x64/ulmor-launcher", std::nullopt},
        {"launcher/1.0.0/linux-x64", std::nullopt},
        {"Launcher/1.0.0/linux-x64/ulmor-launcher", std::nullopt},
        {"releases/1.0.0/client.zip", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        const auto parsed = parseLauncherPath(path);
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << path;
        // Past the assertion both sides agree, so skipping here also keeps the empty expected
        // value from being read.
        if (!parsed) continue;
        EXPECT_EQ(parsed->version, expected->first) << path;
        EXPECT_EQ(parsed->platform->name, expected->second) << path;
    }
}

TEST(LauncherPath, EveryPlatformsPathReadsBack) {
    for (const LauncherPlatform& platform : kLauncherPlatforms) {
        const std::string path = launcherPath("3.2.1", platform);
        const auto parsed = parseLauncherPath(path);
        ASSERT_TRUE(parsed) << path;
        EXPECT_EQ(parsed->version, "3.2.1");
        // Compares addresses, so parsing must point to the very entry that the lookup by name
        // returns; an equal copy would fail.
        EXPECT_EQ(parsed->platform, findLauncherPlatform(platform.name));
    }
    // An unknown name gives null, which a caller has to test before using the result.
    EXPECT_EQ(findLauncherPlatform("linux-arm64"), nullptr);
}

}  // namespace
}  // namespace ulmor::updater
