// The subcommands. Each takes the arguments after its name and returns the
// exit status: 0 success, 1 failure (one line on standard error), 2 usage.
#pragma once

#include <span>
#include <string>

namespace ulmor::publish {

[[nodiscard]] int keygenCommand(std::span<const std::string> args);
[[nodiscard]] int signCommand(std::span<const std::string> args);
[[nodiscard]] int verifyCommand(std::span<const std::string> args);
[[nodiscard]] int packageCommand(std::span<const std::string> args);
[[nodiscard]] int publishCommand(std::span<const std::string> args);
[[nodiscard]] int publicKeyCommand(std::span<const std::string> args);
[[nodiscard]] int refreshCommand(std::span<const std::string> args);
[[nodiscard]] int checkCommand(std::span<const std::string> args);
[[nodiscard]] int uploadCommand(std::span<const std::string> args);
[[nodiscard]] int statusCommand(std::span<const std::string> args);
[[nodiscard]] int pruneCommand(std::span<const std::string> args);
[[nodiscard]] int rolloutCommand(std::span<const std::string> args);

}  // namespace ulmor::publish
