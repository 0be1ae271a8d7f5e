// What `-version` prints, for support and release engineers: the launcher's
// version, its CDN, the channel it follows and the IDs of the keys it
// trusts. A launcher reads the
// same report from the build that is to replace it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/ulmor-launcher/cdn_settings.h"

namespace ulmor::launcher {

// "Ulmor Launcher 1.0.0\nCDN https://cdn.ulmor.example/cdn/\nChannel stable\n"
// "Trusted keys ulmor-stable-1 ulmor-stable-2\n"
[[nodiscard]] std::string versionReport(const CdnSettings& cdn);

// The version the report's first line names, or nothing when the text does
// not start as a report does.
[[nodiscard]] std::optional<std::string> reportedVersion(std::string_view report);

}  // namespace ulmor::launcher
