// --channel on the commands that read or write a CDN folder's manifest:
// "stable" (the default) is stable.json, "development" development.json,
// the manifest testers' launchers read beside the stable one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/ulmor-publish/options.h"

namespace ulmor::publish {

inline constexpr OptionRule kChannelOption{"channel"};

// The channel given, "stable" without one; "--channel must be stable or
// development, not ..." for any other.
[[nodiscard]] Result<std::string> channelOption(const Options& options);

// The channel's manifest in the folder: FOLDER/stable.json or
// FOLDER/development.json.
[[nodiscard]] std::string manifestPathIn(std::string_view folder, std::string_view channel);

}  // namespace ulmor::publish
