// The lowest version a new release may have: launchers that installed any
// release the CDN holds refuse to go back, and the CDN folder's stable.json
// may be damaged or an old copy while releases/ still shows what went out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::publish {

// Fails when the CDN folder's stable.json or a release under its releases/
// is newer than `version`, naming that one.
[[nodiscard]] Status checkVersionFloor(std::string_view cdn, std::string_view version);

// What of the live CDN bounds a version from below.
enum class LiveFloor {
    ManifestAndReleases,
    ManifestOnly,  // a staged release is above the stable one by design
};

// The same against the live CDN through an rclone remote: its stable.json
// and the releases under its releases/.
[[nodiscard]] Status checkLiveVersionFloor(const std::string& remote, std::string_view version,
                                           LiveFloor floor = LiveFloor::ManifestAndReleases);

}  // namespace ulmor::publish
