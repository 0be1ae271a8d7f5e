#include "cmd/ulmor-launcher/download_progress.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ulmor::launcher {
namespace {

using std::chrono::milliseconds;

struct Recorder final : InstallEvents {
    std::vector<DownloadProgress> progress;
    void downloadProgress(const DownloadProgress& p) override { progress.push_back(p); }
};

TEST(DownloadMeter, ReportsAFewTimesASecondWithTheRecentRate) {
    Recorder events;
    DownloadMeter meter(events, 100'000'000, 5'000'000, milliseconds(0));  // 5 MB kept from an earlier run
    const auto start = DownloadMeter::Clock::now();
    // 1 MB every 100 ms for 5 s: 10 MB/s, but reported at most every 250 ms.
    for (int i = 1; i <= 50; ++i) meter.at(5'000'000 + std::uint64_t(i) * 1'000'000, start + milliseconds(100 * i));
    EXPECT_GE(events.progress.size(), 15U);
    EXPECT_LE(events.progress.size(), 20U);
    EXPECT_EQ(events.progress.back().total, 100'000'000U);
    // The kept bytes count as done, never as speed.
    EXPECT_NEAR(events.progress.back().bytesPerSecond, 10'000'000, 400'000);

    // A stall: the rate falls to nothing once the window has passed.
    meter.finished(start + milliseconds(5000 + 3500));
    EXPECT_EQ(events.progress.back().done, 55'000'000U);
    EXPECT_EQ(events.progress.back().bytesPerSecond, 0);
    EXPECT_EQ(events.progress.back().idle, milliseconds(3500));
}

// Reports from the meter's own thread, where the test reads them.
struct SharedRecorder final : InstallEvents {
    std::mutex mutex;
    std::vector<DownloadProgress> progress;
    void downloadProgress(const DownloadProgress& p) override {
        const std::lock_guard lock(mutex);
        progress.push_back(p);
    }
    std::optional<DownloadProgress> last() {
        const std::lock_guard lock(mutex);
        if (progress.empty()) return std::nullopt;
        return progress.back();
    }
};

TEST(DownloadMeter, TicksWhileNoBytesComeUntilFinished) {
    SharedRecorder events;
    std::optional<DownloadProgress> seen;
    {
        DownloadMeter meter(events, 1'000'000, 0, milliseconds(20));
        meter.at(400'000);
        // No byte since: the ticks keep coming, each with a longer idle time.
        const auto deadline = DownloadMeter::Clock::now() + std::chrono::seconds(10);
        while (DownloadMeter::Clock::now() < deadline) {
            seen = events.last();
            if (seen && seen->idle >= milliseconds(200)) break;
            std::this_thread::sleep_for(milliseconds(10));
        }
        ASSERT_TRUE(seen && seen->idle >= milliseconds(200)) << "no tick reported the stall";
        EXPECT_EQ(seen->done, 400'000U);
        meter.finished();
    }
    const std::size_t count = events.progress.size();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(events.progress.size(), count) << "a tick after the end";
}

TEST(DownloadMeter, AStartOverCountsFromZeroAgain) {
    Recorder events;
    DownloadMeter meter(events, 10'000'000, 0, milliseconds(0));
    const auto start = DownloadMeter::Clock::now();
    meter.at(4'000'000, start + milliseconds(1000));
    meter.at(0, start + milliseconds(1300));
    meter.finished(start + milliseconds(1400));
    EXPECT_EQ(events.progress.back().done, 0U);
}

}  // namespace
}  // namespace ulmor::launcher
