#include "cmd/ulmor-launcher/download_progress.h"

#include <algorithm>

namespace ulmor::launcher {

DownloadMeter::DownloadMeter(InstallEvents& events, std::uint64_t total, std::uint64_t done,
                             std::chrono::milliseconds tick)
    : events_(events), total_(total), done_(done), started_(Clock::now()), lastByte_(started_) {
    if (tick.count() > 0) ticker_ = std::thread([this, tick] { tickUntilStopped(tick); });
}

DownloadMeter::~DownloadMeter() {
    stopTicking();
    if (ticker_.joinable()) ticker_.join();
}

void DownloadMeter::stopTicking() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ticked_.notify_all();
}

void DownloadMeter::at(std::uint64_t done, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (done > done_) {
        arrivals_.emplace_back(now, done - done_);
        windowBytes_ += done - done_;
        lastByte_ = now;
    }
    done_ = done;
    if (!lastReport_ || now - *lastReport_ >= kInterval) report(now);
}

void DownloadMeter::finished(Clock::time_point now) {
    stopTicking();
    const std::lock_guard lock(mutex_);
    report(now);
}

// A tick reports only when nothing else did for a whole tick: while bytes
// come, their own reports suffice.
void DownloadMeter::tickUntilStopped(std::chrono::milliseconds tick) {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (ticked_.wait_for(lock, tick, [this] { return stopping_; })) return;
        const auto now = Clock::now();
        if (!lastReport_ || now - *lastReport_ >= tick) report(now);
    }
}

void DownloadMeter::report(Clock::time_point now) {
    while (!arrivals_.empty() && now - arrivals_.front().first > kRateWindow) {
        windowBytes_ -= arrivals_.front().second;
        arrivals_.pop_front();
    }
    lastReport_ = now;
    const auto idle =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::max(now - lastByte_, Clock::duration{}));
    events_.downloadProgress({done_, total_, rate(now), idle});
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
