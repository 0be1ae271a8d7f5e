#include "cmd/ulmor-launcher/progress_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ulmor::launcher {
namespace {

constexpr std::uint64_t kMiB = 1048576;
using namespace std::chrono_literals;

TEST(ProgressText, Amounts) {
    constexpr std::uint64_t kGiB = 1024 * kMiB;
    struct Case {
        std::uint64_t done, total;
        const char* text;
    };
    const Case cases[] = {
        {0, 1023 * kMiB, "0 KB of 1,023 MB"},
        {312 * kMiB + kMiB / 2, 1023 * kMiB, "312 of 1,023 MB"},
        {1023 * kMiB - 1, 1023 * kMiB, "1,022 of 1,023 MB"},  // the total only at the end
        {1023 * kMiB, 1023 * kMiB, "1,023 of 1,023 MB"},
        {2 * kMiB, 1022 * kMiB + kMiB / 2, "2 of 1,022 MB"},          // an exact half to the even neighbour
        {1500 * kMiB, 1000 * kMiB, "1,000 of 1,000 MB"},              // never past the total
        {3 * kMiB + kMiB / 4, 8 * kMiB + kMiB / 2, "3.2 of 8.5 MB"},  // tenths below 10 MB
        {8 * kMiB + kMiB / 2 - 1, 8 * kMiB + kMiB / 2, "8.4 of 8.5 MB"},
        // A slow start moves in KB until the first megabyte.
        {100 * std::uint64_t{1024}, 6 * kMiB + kMiB * 3 / 10, "100 KB of 6.3 MB"},
        {kMiB - 1, 6 * kMiB + kMiB * 3 / 10, "1,023 KB of 6.3 MB"},
        {kMiB, 6 * kMiB + kMiB * 3 / 10, "1.0 of 6.3 MB"},
        {300 * std::uint64_t{1024}, 900 * std::uint64_t{1024}, "300 of 900 KB"},
        {0, 0, "0 of 0 KB"},
        {kGiB + kGiB / 4, 4 * kGiB + kGiB / 2, "1.25 of 4.50 GB"},
        {kGiB, 4 * kGiB + 5 * kMiB, "1.00 of 4.00 GB"},
        {12 * kGiB, 45 * kGiB, "12.0 of 45.0 GB"},
        {kMiB * 4 * 1024 * 1024, kMiB * 4 * 1024 * 1024, "4,096 of 4,096 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(amountText(c.done, c.total), c.text) << c.done << " of " << c.total;
}

TEST(ProgressText, RatesTimesAndPhases) {
    EXPECT_EQ(rateText(4.2 * kMiB, true), "4.2 MB/s");
    EXPECT_EQ(rateText(1.0 * kMiB, true), "1.0 MB/s");
    EXPECT_EQ(rateText(1234.56 * kMiB, true), "1,234.6 MB/s");
    EXPECT_EQ(rateText(512 * 1024.0, false), "512 KB/s");
    EXPECT_EQ(rateText(0, false), "0 KB/s");

    EXPECT_EQ(timeLeftText(0), "less than a minute left");
    EXPECT_EQ(timeLeftText(1), "about 1 minute left");
    EXPECT_EQ(timeLeftText(3), "about 3 minutes left");
    EXPECT_EQ(timeLeftText(89), "about 89 minutes left");
    EXPECT_EQ(timeLeftText(150), "about 3 hours left");
    EXPECT_EQ(timeLeftText(23 * 60), "about 23 hours left");
    EXPECT_EQ(timeLeftText(24 * 60), "more than a day left");
    EXPECT_EQ(timeLeftText(400 * 60), "more than a day left");

    EXPECT_EQ(installHeading("", "1.4.0"), "Installing Ulmor 1.4.0");
    EXPECT_EQ(installHeading("1.0.0", "1.4.0"), "Updating Ulmor 1.0.0 to 1.4.0");
    EXPECT_EQ(failureHeading("1.4.0"), "Ulmor 1.4.0 could not be installed");
    EXPECT_EQ(unpackingText({.entriesDone = 1, .entriesTotal = 2, .bytesWritten = 4 << 20, .bytesTotal = 10 << 20}),
              "Unpacking\u2026 40%");
}

TEST(DownloadStatus, FullLineAfterTheFirstSeconds) {
    DownloadStatus status;
    const auto start = DownloadStatus::Clock::time_point{};
    // The first report's rate is a burst into the socket's buffers.
    EXPECT_EQ(status.text({1 * kMiB, 1000 * kMiB, 150.0 * kMiB}, start), "1 of 1,000 MB");
    EXPECT_EQ(status.text({100 * kMiB, 1000 * kMiB, 4.2 * kMiB}, start + 2s), "100 of 1,000 MB \u00b7 4.2 MB/s");
    const DownloadProgress later{312 * kMiB, 1000 * kMiB, 4.2 * kMiB};
    EXPECT_EQ(status.text(later, start + 5s), "312 of 1,000 MB \u00b7 4.2 MB/s \u00b7 about 3 minutes left");
    // Stalled: no rate to speak of, and no guess.
    DownloadStatus stalled;
    EXPECT_EQ(stalled.text({5 * kMiB, 1000 * kMiB, 0}, start), "5 of 1,000 MB");
}

TEST(DownloadStatus, WaitsForTheServerAfterSecondsWithoutAByteThenMeasuresAfresh) {
    DownloadStatus status;
    const auto start = DownloadStatus::Clock::time_point{};
    for (int tick = 0; tick <= 20; ++tick) {
        (void)status.text({tick * kMiB, 1000 * kMiB, 4.0 * kMiB}, start + tick * 250ms);
    }
    struct Case {
        std::chrono::milliseconds idle;
        double rate;
        const char* text;
    };
    const Case cases[] = {
        {4900ms, 1.0 * kMiB, "20 of 1,000 MB \u00b7 3.9 MB/s \u00b7 about 4 minutes left"},
        {5000ms, 0.5 * kMiB, "20 of 1,000 MB \u00b7 Waiting for the server\u2026"},
        {60000ms, 0, "20 of 1,000 MB \u00b7 Waiting for the server\u2026"},
        // Bytes again: the new rate as measured, not grown into from the old one.
        {0ms, 1.0 * kMiB, "20 of 1,000 MB \u00b7 1.0 MB/s \u00b7 about 16 minutes left"},
    };
    auto now = start + 5s;
    for (const auto& c : cases) {
        now += 250ms;
        EXPECT_EQ(status.text({20 * kMiB, 1000 * kMiB, c.rate, c.idle}, now), c.text) << c.idle.count() << " ms";
    }
}

// Near 1 MB/s the unit changes once, not with every wobble.
TEST(DownloadStatus, TheRateChangesItsUnitOnceNearAMegabyteASecond) {
    DownloadStatus status;
    const auto start = DownloadStatus::Clock::time_point{};
    struct Step {
        double rate;
        const char* unit;
    };
    const Step steps[] = {{0.95 * kMiB, "KB/s"}, {1.01 * kMiB, "MB/s"}, {0.97 * kMiB, "MB/s"},
                          {1.02 * kMiB, "MB/s"}, {0.5 * kMiB, "KB/s"},  {0.95 * kMiB, "KB/s"}};
    int at = 0;
    for (const auto& step : steps) {
        // Long enough at each rate for the smoothing to follow it.
        std::string line;
        for (int i = 0; i < 200; ++i, ++at) line = status.text({5 * kMiB, 1000 * kMiB, step.rate}, start + at * 250ms);
        EXPECT_NE(line.find(step.unit), std::string::npos) << step.rate / kMiB << ": " << line;
    }
}

// The minutes part of a status line, or -1 without one, 0 for "less than a minute".
int shownMinutes(const std::string& line) {
    if (line.find("less than a minute") != std::string::npos) return 0;
    const auto about = line.find("about ");
    return about == std::string::npos ? -1 : std::stoi(line.substr(about + 6));
}

// A 600 MB download at 2 MB/s whose measured rate jitters by up to 30%
// every quarter second: the estimate counts down a minute at a time, never
// goes back up, and ends with "less than a minute".
TEST(DownloadStatus, EstimateCountsDownSteadilyThroughNoise) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0.7, 1.3);
    DownloadStatus status;
    const std::uint64_t total = 600 * kMiB;
    int first = -1;
    int previous = -1;
    int changes = 0;
    for (int tick = 0; tick * kMiB / 2 < total; ++tick) {
        const auto now = DownloadStatus::Clock::time_point{} + tick * 250ms;
        const DownloadProgress progress{tick * kMiB / 2, total, 2.0 * kMiB * jitter(random)};
        const int minutes = shownMinutes(status.text(progress, now));
        if (minutes < 0) continue;
        if (previous >= 0 && minutes != previous) {
            ++changes;
            EXPECT_EQ(minutes, previous - 1) << "at " << tick * 0.25 << " s";
        }
        if (first < 0) first = minutes;
        previous = minutes;
    }
    EXPECT_GE(first, 5);  // about 300 s in all
    EXPECT_LE(first, 6);
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(changes, first);  // one at a time, down to less than a minute
}

// A line that really slows down (to a quarter) is believed within seconds.
TEST(DownloadStatus, EstimateFollowsARealSlowdown) {
    DownloadStatus status;
    const std::uint64_t total = 1024 * kMiB;
    const auto start = DownloadStatus::Clock::time_point{};
    std::uint64_t done = 0;
    std::string line;
    for (int tick = 0; tick < 40; ++tick, done += kMiB) {
        line = status.text({done, total, 4.0 * kMiB}, start + tick * 250ms);
    }
    EXPECT_EQ(shownMinutes(line), 4);  // 984 MB at 4 MB/s
    for (int tick = 40; tick < 200; ++tick, done += kMiB / 4) {
        line = status.text({done, total, 1.0 * kMiB}, start + tick * 250ms);
    }
    EXPECT_NEAR(shownMinutes(line), 16, 1);  // 944 MB at 1 MB/s
}

}  // namespace
}  // namespace ulmor::launcher
