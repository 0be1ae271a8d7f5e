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

// True when Windows opens a device for a file of this stem (the name before
// its first dot), in any letter case: CON, PRN, AUX, NUL, COM0..9, LPT0..9,
// CONIN$ and CONOUT$.
[[nodiscard]] bool isDeviceStem(std::string_view stem);

}  // namespace ulmor::updater
