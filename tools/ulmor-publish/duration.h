// Validity periods on the command line: a whole number and one unit letter,
// "d" (days), "h" (hours), "m" (minutes) or "s" (seconds), such as 30d or
// 12h. At most 9 digits and more than zero; one unit only.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace ulmor::publish {

// Error: "invalid duration %q (a whole number and d, h, m or s, such as 30d)".
[[nodiscard]] Result<std::chrono::seconds> parseDuration(std::string_view text);

}  // namespace ulmor::publish
