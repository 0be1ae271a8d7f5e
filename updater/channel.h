// The release channels and the signed manifest each one is published as:
// players follow "stable"; testers' launchers follow "development", whose
// manifest sits beside the stable one on the same CDN.
#pragma once

#include <string>
#include <string_view>

namespace ulmor::updater {

inline constexpr std::string_view kStableChannel = "stable";
inline constexpr std::string_view kDevelopmentChannel = "development";

[[nodiscard]] inline bool isChannel(std::string_view channel) noexcept {
    return channel == kStableChannel || channel == kDevelopmentChannel;
}

// The manifest's name below the CDN base URL: "stable.json" or
// "development.json".
[[nodiscard]] inline std::string manifestFileName(std::string_view channel) { return std::string(channel) + ".json"; }

}  // namespace ulmor::updater
