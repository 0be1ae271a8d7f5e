// Lexical path joining and cleaning for both path styles. The platform
// layer picks the native style; both are pure functions, tested everywhere.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ulmor {

enum class PathStyle { Windows, Posix };

// The shortest lexically equal path: one separator between elements (the
// backslash for Windows paths, where "/" counts as a separator too), no "."
// elements, ".." resolved against the preceding element, no trailing
// separator except at a root. The empty path becomes ".".
[[nodiscard]] std::string cleanPath(std::string_view path, PathStyle style);

// The non-empty elements joined with the separator, then cleaned; "" when
// every element is empty.
[[nodiscard]] std::string joinPath(std::initializer_list<std::string_view> elements, PathStyle style);

// The length of a leading Windows volume name: "C:" (2) or "\\server\share".
[[nodiscard]] std::size_t windowsVolumeLength(std::string_view path) noexcept;

// Everything but the last element, cleaned ("." when nothing is left).
[[nodiscard]] std::string parentPath(std::string_view path, PathStyle style);

}  // namespace ulmor
