// Comparison of texts without regard to letter case, by Unicode's simple
// case folding.
#pragma once

#include <string_view>

namespace ulmor {

// True when both UTF-8 texts are equal once every code point is simply
// case-folded (so "K", "k" and the Kelvin sign are one letter, and "ß" is
// not "ss"). Invalid bytes compare as themselves.
[[nodiscard]] bool equalFold(std::string_view a, std::string_view b) noexcept;

}  // namespace ulmor
