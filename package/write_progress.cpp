/*
 * Sums the declared sizes into a total and passes the running counts to the observer, spaced by
 * kInterval unless the call is forced.
 */
#include "package/write_progress.h"

#include <algorithm>
#include <limits>

namespace ulmor::package {

ProgressReport::ProgressReport(const UnpackObserver& observer, const std::vector<std::uint64_t>& sizes,
                               std::stop_token stop)
    : observer_(observer), stop_(std::move(stop)), entriesTotal_(sizes.size()) {
    for (const std::uint64_t size : sizes) {
        // Adding no more than the room left makes the total stop at the 64-bit maximum instead of
        // wrapping to a small number.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - bytesTotal_;
        bytesTotal_ += std::min(size, room);
    }
}

void ProgressReport::tell(bool always) {
    if (!observer_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!always && now - last_ < kInterval) return;
    last_ = now;
    observer_({entriesDone_.load(std::memory_order_relaxed), entriesTotal_,
               bytesWritten_.load(std::memory_order_relaxed), bytesTotal_});
}

}  // namespace ulmor::package
