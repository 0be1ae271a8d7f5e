// Turns the bytes of a download, as they arrive, into progress events: a
// few per second at most, with the rate over the last few seconds, and a
// tick every second while no bytes come, so that a stalled download is seen
// as one (its rate falls, its idle time grows).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "cmd/ulmor-launcher/install_events.h"

namespace ulmor::launcher {

class DownloadMeter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kInterval{250};
    static constexpr std::chrono::seconds kRateWindow{3};
    static constexpr std::chrono::milliseconds kTick{1000};

    // Ticks every `tick` on a thread of its own until finished() or the
    // end; a tick of 0 never ticks. Events are never sent from two threads
    // at once.
    DownloadMeter(InstallEvents& events, std::uint64_t total, std::uint64_t done = 0,
                  std::chrono::milliseconds tick = kTick);
    DownloadMeter(const DownloadMeter&) = delete;
    DownloadMeter& operator=(const DownloadMeter&) = delete;
    ~DownloadMeter();

    // `done` bytes of the artifact are on disk now (it may fall back to 0
    // when a download starts over).
    void at(std::uint64_t done, Clock::time_point now = Clock::now());
    // The last word: reported whatever the time since the previous one.
    void finished(Clock::time_point now = Clock::now());

private:
    void report(Clock::time_point now);
    [[nodiscard]] double rate(Clock::time_point now) const;
    void tickUntilStopped(std::chrono::milliseconds tick);
    void stopTicking();

    std::mutex mutex_;
    InstallEvents& events_;
    std::uint64_t total_;
    std::uint64_t done_;
    // Bytes that arrived, by when: what the rate is taken over.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> arrivals_;
    std::uint64_t windowBytes_ = 0;
    Clock::time_point started_;
    Clock::time_point lastByte_;  // the start, until bytes came
    std::optional<Clock::time_point> lastReport_;
    // A plain flag and condition variable rather than a stop token: a wait
    // on condition_variable_any with a stop token was seen never to wake
    // under the Windows build, hanging the download's end.
    bool stopping_ = false;
    std::condition_variable ticked_;
    std::thread ticker_;  // last: stopped before anything it reads goes
};

}  // namespace ulmor::launcher
