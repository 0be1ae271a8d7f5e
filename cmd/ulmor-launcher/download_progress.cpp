#include "cmd/ulmor-launcher/download_progress.h"

#include <algorithm>

namespace ulmor::launcher {

DownloadMeter::DownloadMeter(InstallEvents& events, std::uint64_t total, std::uint64_t done)
    : events_(events), total_(total), done_(done), started_(Clock::now()) {}

void DownloadMeter::at(std::uint64_t done, Clock::time_point now) {
    if (done > done_) {
        arrivals_.emplace_back(now, done - done_);
        windowBytes_ += done - done_;
    }
    done_ = done;
    if (!lastReport_ || now - *lastReport_ >= kInterval) report(now);
}

void DownloadMeter::finished(Clock::time_point now) { report(now); }

void DownloadMeter::report(Clock::time_point now) {
    while (!arrivals_.empty() && now - arrivals_.front().first > kRateWindow) {
        windowBytes_ -= arrivals_.front().second;
        arrivals_.pop_front();
    }
    lastReport_ = now;
    events_.downloadProgress({done_, total_, rate(now)});
}

// Over the window, or over the time since the start while that is shorter,
// so the first seconds do not show a rate diluted by time not yet spent.
double DownloadMeter::rate(Clock::time_point now) const {
    const auto span = std::min<Clock::duration>(now - started_, kRateWindow);
    const double seconds = std::chrono::duration<double>(span).count();
    if (seconds <= 0) return 0;
    return static_cast<double>(windowBytes_) / seconds;
}

}  // namespace ulmor::launcher
