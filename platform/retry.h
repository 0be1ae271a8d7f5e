// Moves and deletions that another program blocks for a moment. On Windows
// a virus scanner or the search indexer opens freshly written files right
// after they are closed, and while it holds one a rename or delete of its
// folder fails; a short wait usually clears it.
#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"

namespace ulmor::platform {

// How long to keep trying, and where the waiting happens; tests pass a
// clock of their own.
struct RetryClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

[[nodiscard]] RetryClock systemRetryClock();

inline constexpr std::chrono::milliseconds kBusyRetryLimit{10000};

// Runs `operation`; while it fails with a busy failure (isBusyFailure), waits (10 ms at
// first, doubling up to 1 s) and runs it again, for at most
// kBusyRetryLimit in all. Returns the first success, the first other
// failure, or the last busy failure.
[[nodiscard]] Status retryWhileBusy(const std::function<Status()>& operation,
                                    const RetryClock& clock = systemRetryClock());

}  // namespace ulmor::platform
