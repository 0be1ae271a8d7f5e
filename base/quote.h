// Double-quoted rendering of a text for messages ("%q"): backslash escapes
// for a double quote, a backslash, control and other non-printable
// characters; printable characters, non-ASCII ones included, stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace ulmor {

[[nodiscard]] std::string quote(std::string_view text);

// True for code points shown as they are inside a quoted text.
[[nodiscard]] bool isPrintable(char32_t codePoint) noexcept;

}  // namespace ulmor
