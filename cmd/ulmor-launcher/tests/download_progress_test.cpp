#include "cmd/ulmor-launcher/download_progress.h"

#include <gtest/gtest.h>

namespace ulmor::launcher {
namespace {

using std::chrono::milliseconds;

struct Recorder final : InstallEvents {
    std::vector<DownloadProgress> progress;
    void downloadProgress(const DownloadProgress& p) override { progress.push_back(p); }
};

TEST(DownloadMeter, ReportsAFewTimesASecondWithTheRecentRate) {
    Recorder events;
    DownloadMeter meter(events, 100'000'000, 5'000'000);  // 5 MB kept from an earlier run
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
}

TEST(DownloadMeter, AStartOverCountsFromZeroAgain) {
    Recorder events;
    DownloadMeter meter(events, 10'000'000);
    const auto start = DownloadMeter::Clock::now();
    meter.at(4'000'000, start + milliseconds(1000));
    meter.at(0, start + milliseconds(1300));
    meter.finished(start + milliseconds(1400));
    EXPECT_EQ(events.progress.back().done, 0U);
}

}  // namespace
}  // namespace ulmor::launcher
