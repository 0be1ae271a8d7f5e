#include "platform/startup.h"

#include <csignal>

namespace ulmor::platform {

// Output is best effort: a standard output or error whose reader has gone
// must fail the write, not end the process before the game starts.
void hardenProcess() noexcept { (void)std::signal(SIGPIPE, SIG_IGN); }

}  // namespace ulmor::platform
