#include "cmd/ulmor-launcher/progress_text.h"

#include "cmd/ulmor-launcher/install_bar.h"

#include <algorithm>
#include <cmath>

namespace ulmor::launcher {

namespace {

constexpr double kMebibyte = 1048576.0;
constexpr double kGibibyte = 1024 * kMebibyte;
// The rate shows MB/s from 1 MB/s on, and KB/s again only below 0.9 MB/s,
// so that a rate near the boundary does not flip between the two.
constexpr double kMegabytesFrom = kMebibyte;
constexpr double kKilobytesBelow = 0.9 * kMebibyte;
constexpr char kSeparator[] = " \u00b7 ";

// 1234567 -> "1,234,567".
std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, 1, ',');
    return digits;
}

// Tenths as "3.2".
std::string tenths(std::uint64_t value) { return grouped(value / 10) + "." + std::to_string(value % 10); }

// A count of hundredths (2), tenths (1) or units (0) as "3.25", "3.2", "3".
std::string decimal(std::uint64_t value, int decimals) {
    if (decimals == 0) return grouped(value);
    if (decimals == 1) return tenths(value);
    const std::string cents = std::to_string(value % 100);
    return grouped(value / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}

}  // namespace

std::string installHeading(std::string_view installed, std::string_view version) {
    if (installed.empty()) return "Installing Ulmor " + std::string(version);
    return "Updating Ulmor " + std::string(installed) + " to " + std::string(version);
}

std::string failureHeading(std::string_view version) {
    return "Ulmor " + std::string(version) + " could not be installed";
}

std::string playText(std::string_view version) { return "Play " + std::string(version); }

// Sizes as Windows shows them to players: KB, MB and GB of 1024.
std::string amountText(std::uint64_t done, std::uint64_t total) {
    done = std::min(done, total);
    struct Unit {
        double bytes;
        const char* name;
        int decimals;
    };
    const double size = static_cast<double>(total);
    const Unit unit = size < kMebibyte         ? Unit{1024, "KB", 0}
                      : size < 10 * kMebibyte  ? Unit{kMebibyte, "MB", 1}
                      : size < kGibibyte       ? Unit{kMebibyte, "MB", 0}
                      : size < 10 * kGibibyte  ? Unit{kGibibyte, "GB", 2}
                      : size < 100 * kGibibyte ? Unit{kGibibyte, "GB", 1}
                                               : Unit{kGibibyte, "GB", 0};
    const double scale = std::pow(10.0, unit.decimals);
    // The total as the download's first line gives it (nearest, ties to
    // even); the part done rounded down, so it reaches the total only at the end.
    const auto shownTotal = static_cast<std::uint64_t>(std::nearbyint(size / unit.bytes * scale));
    const auto shownDone = done == total ? shownTotal
                                         : std::min(shownTotal, static_cast<std::uint64_t>(std::floor(
                                                                    static_cast<double>(done) / unit.bytes * scale)));
    const std::string of = " of " + decimal(shownTotal, unit.decimals) + " " + unit.name;
    // Below a megabyte of a larger download, in KB: a slow start still moves.
    if (unit.bytes > 1024 && static_cast<double>(done) < kMebibyte && done < total) {
        return grouped(done / 1024) + " KB" + of;
    }
    return decimal(shownDone, unit.decimals) + of;
}

std::string rateText(double bytesPerSecond, bool megabytes) {
    if (megabytes) return tenths(static_cast<std::uint64_t>(std::nearbyint(bytesPerSecond / kMebibyte * 10))) + " MB/s";
    return grouped(static_cast<std::uint64_t>(std::nearbyint(std::max(bytesPerSecond, 0.0) / 1024))) + " KB/s";
}

std::string timeLeftText(int minutes) {
    if (minutes <= 0) return "less than a minute left";
    if (minutes >= 24 * 60) return "more than a day left";
    if (minutes == 1) return "about 1 minute left";
    if (minutes < 90) return "about " + std::to_string(minutes) + " minutes left";
    return "about " + std::to_string(std::lround(minutes / 60.0)) + " hours left";
}

std::string DownloadStatus::text(const DownloadProgress& progress, Clock::time_point now) {
    if (!started_) started_ = now;
    if (stalled(progress)) {
        rate_ = 0;
        shownMinutes_.reset();
        return amountText(progress.done, progress.total) + kSeparator + kWaitingText;
    }
    const auto elapsed = now - *started_;
    smooth(progress.bytesPerSecond, now, elapsed >= kSettling);
    std::string line = amountText(progress.done, progress.total);
    if (elapsed < kRateShown || rate_ < 1) return line;  // too early, or stalled
    if (rate_ >= kMegabytesFrom) megabytes_ = true;
    if (rate_ < kKilobytesBelow) megabytes_ = false;
    line += kSeparator + rateText(rate_, megabytes_);
    if (elapsed < kSettling || progress.done >= progress.total) return line;
    const double secondsLeft = static_cast<double>(progress.total - progress.done) / rate_;
    if (const auto minutes = minutesLeft(secondsLeft)) line += kSeparator + timeLeftText(*minutes);
    return line;
}

// An exponential moving average over time, whatever the events' spacing,
// once the download has settled; before, and after a stall, the measured
// rate is taken as it is rather than grown into from 0.
void DownloadStatus::smooth(double bytesPerSecond, Clock::time_point now, bool settled) {
    if (!settled || !last_ || rate_ < 1) {
        rate_ = bytesPerSecond;
    } else {
        const double elapsed = std::chrono::duration<double>(now - *last_).count();
        const double weight = 1 - std::exp(-elapsed / std::chrono::duration<double>(kSmoothing).count());
        rate_ += weight * (bytesPerSecond - rate_);
    }
    last_ = now;
}

// The shown minutes change only when the estimate leaves a band around them
// (half a minute and a tenth either side), so noise never moves them; "less
// than a minute" comes in the last 50 seconds and stays unless the estimate
// passes a minute and a half.
std::optional<int> DownloadStatus::minutesLeft(double secondsLeft) {
    const int estimate = secondsLeft < 60 ? 0 : static_cast<int>(std::lround(secondsLeft / 60));
    if (!shownMinutes_) {
        shownMinutes_ = estimate;
        return shownMinutes_;
    }
    const int shown = *shownMinutes_;
    const double slack = 30 + 6.0 * shown;
    const double low = shown == 0 ? -1 : shown == 1 ? 50 : shown * 60 - slack;
    const double high = shown == 0 ? 90 : shown * 60 + slack;
    if (secondsLeft < low || secondsLeft > high) shownMinutes_ = estimate;
    return shownMinutes_;
}

std::string unpackingText(const package::UnpackProgress& progress) {
    return std::string(kUnpackingText) + " " + std::to_string(static_cast<int>(unpackShare(progress) * 100)) + "%";
}

}  // namespace ulmor::launcher
