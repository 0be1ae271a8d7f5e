// Comparison of texts without regard to letter case, by simple case folding
// of the letters of the scripts that path names commonly use.
#pragma once

#include <string_view>

namespace ulmor {

// True when both UTF-8 texts are equal once every letter is folded to one
// case (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic, and the Kelvin
// and long-s aliases of k and s). Invalid bytes compare as themselves.
[[nodiscard]] bool equalFold(std::string_view a, std::string_view b) noexcept;

}  // namespace ulmor
