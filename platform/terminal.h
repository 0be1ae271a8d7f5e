// Whether a person is watching: a progress line that rewrites itself helps
// on a terminal and only clutters a file or a pipe.
#pragma once

namespace ulmor::platform {

// True when standard error is a terminal (a console on Windows).
[[nodiscard]] bool stderrIsTerminal() noexcept;
// True when standard output is a terminal (a console on Windows).
[[nodiscard]] bool stdoutIsTerminal() noexcept;

}  // namespace ulmor::platform
