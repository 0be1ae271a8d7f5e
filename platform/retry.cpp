/*
 * Repeats an operation while it fails as busy, with growing pauses, until a deadline; time comes
 * through the given clock.
 */
#include "platform/retry.h"

#include <algorithm>
#include <thread>

#include "platform/system_error.h"

namespace ulmor::platform {

RetryClock systemRetryClock() {
    return RetryClock{[] { return std::chrono::steady_clock::now(); },
                      [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }};
}

Status retryWhileBusy(const std::function<Status()>& operation, const RetryClock& clock) {
    constexpr std::chrono::milliseconds kFirstWait{10};
    constexpr std::chrono::milliseconds kLongestWait{1000};
    const auto deadline = clock.now() + kBusyRetryLimit;
    std::chrono::milliseconds wait = kFirstWait;
    for (;;) {
        Status result = operation();
        // Success and other failures return at once; the deadline is checked only after a try, so
        // the operation runs at least once.
        if (result || !isBusyFailure(result.error())) return result;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        if (left <= std::chrono::milliseconds::zero()) return result;
        clock.sleep(std::min(wait, left));
        // The waits run 10, 20, 40 up to 640, then stay at 1000 ms.
        wait = std::min(wait * 2, kLongestWait);
    }
}

}  // namespace ulmor::platform
