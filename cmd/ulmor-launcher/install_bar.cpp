/*
 * Turns the progress each phase reports into one position on a shared bar. A phase scales its own
 * share, adds the shares before it and passes the sum through show(), whose shown_ is the highest
 * position so far.
 */
#include "cmd/ulmor-launcher/install_bar.h"

#include <algorithm>

namespace ulmor::launcher {

double InstallBar::download(std::uint64_t done, std::uint64_t total) {
    // A total of 0 counts as nothing done, which avoids dividing by zero. Half a download gives
    // 0.5 * 0.85 = 0.425.
    const double share = total == 0 ? 0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
    return show(share * kDownloadShare);
}

double InstallBar::unpack(const package::UnpackProgress& progress) {
    return show(kDownloadShare + unpackShare(progress) * kUnpackShare);
}

double InstallBar::finishing() { return show(kDownloadShare + kUnpackShare); }

double InstallBar::show(double position) {
    // After 0.425, a download that restarts at 0.1 still shows 0.425.
    shown_ = std::max(shown_, std::clamp(position, 0.0, 1.0));
    return shown_;
}

double unpackShare(const package::UnpackProgress& progress) {
    const auto cost = [](std::uint64_t bytes, std::size_t files) {
        return static_cast<double>(bytes) + static_cast<double>(files) * static_cast<double>(kFileCost);
    };
    const double total = cost(progress.bytesTotal, progress.entriesTotal);
    if (total <= 0) return 0;
    return std::clamp(cost(progress.bytesWritten, progress.entriesDone) / total, 0.0, 1.0);
}

}  // namespace ulmor::launcher
