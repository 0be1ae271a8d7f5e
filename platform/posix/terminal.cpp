/*
 * Tells whether standard error and standard output are each connected to a terminal.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace ulmor::platform {

bool stderrIsTerminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }
bool stdoutIsTerminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace ulmor::platform
