// The safety rule for one relative artifact path: portable ASCII segments
// that name no Windows device. Applied to every manifest artifact and to
// every entry name of a client package.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ulmor::updater {

// Empty when the path passes; else "invalid path length",
// "unsafe artifact path %q" or "reserved Windows path %q" (the whole path).
[[nodiscard]] Status ValidatePath(std::string_view path);

}  // namespace ulmor::updater
