#include "cmd/ulmor-launcher/install_bar.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ulmor::launcher {
namespace {

constexpr std::uint64_t kMiB = 1048576;

TEST(UnpackShare, BytesWithACostPerFile) {
    struct Case {
        package::UnpackProgress progress;
        double share;
    };
    const Case cases[] = {
        {{}, 0},
        {{.entriesDone = 1, .entriesTotal = 4}, 0.25},  // empty files: by files alone
        {{.entriesDone = 2, .entriesTotal = 2, .bytesWritten = 100 * kMiB, .bytesTotal = 100 * kMiB}, 1},
        // A large file written, an empty one to come: nearly, not quite, done.
        {{.entriesDone = 1, .entriesTotal = 2, .bytesWritten = 100 * kMiB, .bytesTotal = 100 * kMiB},
         (100.0 * kMiB + kFileCost) / (100.0 * kMiB + 2.0 * kFileCost)},
        // 3000 small files after one large one: the large one is not the whole bar.
        {{.entriesDone = 1,
          .entriesTotal = 3001,
          .bytesWritten = 50 * kMiB,
          .bytesTotal = 50 * kMiB + 3000 * std::uint64_t{1024}},
         (50.0 * kMiB + kFileCost) / (50.0 * kMiB + 3000 * 1024 + 3001.0 * kFileCost)},
        {{.entriesDone = 9, .entriesTotal = 4, .bytesWritten = 200, .bytesTotal = 100}, 1},  // never past the end
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(unpackShare(c.progress), c.share, 1e-9)
            << c.progress.entriesDone << "/" << c.progress.entriesTotal << " files";
    }
}

// What an installation may report, in order: each step's position must
// never be below the one before, and the phases follow one another.
TEST(InstallBar, OneBarAcrossThePhasesThatNeverGoesBack) {
    using Step = std::function<double(InstallBar&)>;
    const package::UnpackProgress half{.entriesDone = 1, .entriesTotal = 2, .bytesWritten = 5, .bytesTotal = 10};
    const std::vector<std::pair<Step, double>> steps = {
        {[](InstallBar& b) { return b.download(0, 100); }, 0},
        {[](InstallBar& b) { return b.download(50, 100); }, InstallBar::kDownloadShare / 2},
        // A download that starts over (a 200 to a range request) holds the bar.
        {[](InstallBar& b) { return b.download(0, 100); }, InstallBar::kDownloadShare / 2},
        {[](InstallBar& b) { return b.download(100, 100); }, InstallBar::kDownloadShare},
        // A patch that did not work: the full package's download starts at 0.
        {[](InstallBar& b) { return b.download(10, 400); }, InstallBar::kDownloadShare},
        {[](InstallBar& b) { return b.download(400, 400); }, InstallBar::kDownloadShare},
        {[&](InstallBar& b) { return b.unpack({}); }, InstallBar::kDownloadShare},
        {[&](InstallBar& b) { return b.unpack(half); }, InstallBar::kDownloadShare + InstallBar::kUnpackShare / 2},
        {[](InstallBar& b) { return b.finishing(); }, InstallBar::kDownloadShare + InstallBar::kUnpackShare},
        {[](InstallBar& b) { return b.download(0, 100); }, InstallBar::kDownloadShare + InstallBar::kUnpackShare},
    };
    InstallBar bar;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_NEAR(steps[i].first(bar), steps[i].second, 1e-9) << "step " << i;
    }
    bar.reset();  // Retry: a new attempt
    EXPECT_EQ(bar.download(0, 100), 0);
}

}  // namespace
}  // namespace ulmor::launcher
