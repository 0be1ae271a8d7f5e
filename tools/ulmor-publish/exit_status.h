// How a subcommand ends: exit statuses and the one line that tells why.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ulmor::publish {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The usage line of a subcommand ("" or unknown: the overview of all).
[[nodiscard]] std::string_view usageText(std::string_view command);

// The error's text alone on standard error; returns kExitFailure.
int reportFailure(const Error& error);

// "ulmor-publish COMMAND: MESSAGE" and the usage line on standard error;
// returns kExitUsage.
int reportUsage(std::string_view command, std::string_view message);

}  // namespace ulmor::publish
