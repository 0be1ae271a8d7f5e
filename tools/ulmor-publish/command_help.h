// What `ulmor-publish COMMAND --help` prints: the usage line and what each of
// the command's options does.
#pragma once

#include <string>
#include <string_view>

namespace ulmor::publish {

// Known commands only; the names are those of usageText().
[[nodiscard]] bool isCommand(std::string_view command);
[[nodiscard]] std::string commandHelp(std::string_view command);

// The notes on durations, times and exit statuses that every command shares.
inline constexpr std::string_view kHelpNotes =
    "\n"
    "DURATION is a whole number and one unit: d (days), h (hours), m (minutes) or s (seconds), such as 30d.\n"
    "Times are RFC 3339 date-times such as 2025-06-01T12:00:00Z. A manifest is issued 10 minutes ago and valid\n"
    "for 30d from now unless told otherwise. Exit status: 0 success, 1 failure, 2 bad command line.\n";

}  // namespace ulmor::publish
