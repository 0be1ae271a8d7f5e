// Small files the launcher keeps for itself on the player's disk: read as
// plain files only (never through a link) and never beyond a bound, and
// replaced whole, so that whatever a damaged or planted one holds can only
// read as "not known", which the caller repairs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::launcher {

// The whole file when it is a regular file of at most `limit` bytes; none
// when it is missing, a link, a folder, larger, or cannot be read.
[[nodiscard]] std::optional<std::string> readScratchFile(const std::string& path, std::size_t limit);

// Puts `text` at {folder}/{name} in one rename of a file written and
// flushed beside it ({name}.new), after removing whatever stood under either
// name (a link as a link).
[[nodiscard]] Status replaceScratchFile(std::string_view folder, std::string_view name, std::string_view text);

}  // namespace ulmor::launcher
