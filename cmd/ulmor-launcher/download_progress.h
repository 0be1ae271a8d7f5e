// Turns the bytes of a download, as they arrive, into progress events: a
// few per second at most, with the rate over the last few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "cmd/ulmor-launcher/install_events.h"

namespace ulmor::launcher {

class DownloadMeter {
public:
    using Clock = std::chrono::steady_clock;

    DownloadMeter(InstallEvents& events, std::uint64_t total, std::uint64_t done = 0);

    // `done` bytes of the artifact are on disk now (it may fall back to 0
    // when a download starts over).
    void at(std::uint64_t done, Clock::time_point now = Clock::now());
    // The last word: reported whatever the time since the previous one.
    void finished(Clock::time_point now = Clock::now());

    static constexpr std::chrono::milliseconds kInterval{250};
    static constexpr std::chrono::seconds kRateWindow{3};

private:
    void report(Clock::time_point now);
    [[nodiscard]] double rate(Clock::time_point now) const;

    InstallEvents& events_;
    std::uint64_t total_;
    std::uint64_t done_;
    // Bytes that arrived, by when: what the rate is taken over.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> arrivals_;
    std::uint64_t windowBytes_ = 0;
    Clock::time_point started_;
    std::optional<Clock::time_point> lastReport_;
};

}  // namespace ulmor::launcher
