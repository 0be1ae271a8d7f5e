// The words a player reads while an installation runs: the progress
// window's heading and status line, and the terminal's live status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/ulmor-launcher/install_events.h"

namespace ulmor::launcher {

inline constexpr char kUnpackingText[] = "Unpacking\u2026";
inline constexpr char kFinishingText[] = "Finishing\u2026";
// Once the release is put in place, Cancel is off; the status says why.
inline constexpr char kFinishingNoCancelText[] = "Finishing\u2026 (this last step cannot be cancelled)";
inline constexpr char kWaitingText[] = "Waiting for the server\u2026";
inline constexpr char kCheckingText[] = "Checking for updates\u2026";
// What Windows shows a player who shuts down while files are written.
inline constexpr char kShutdownReason[] = "Ulmor is being installed. Please wait a moment for it to finish.";

// "Installing Ulmor 1.4.0", or with a release installed "Updating Ulmor
// 1.0.0 to 1.4.0": the heading through every phase.
[[nodiscard]] std::string installHeading(std::string_view installed, std::string_view version);
// "Ulmor 1.4.0 could not be installed", above the error.
[[nodiscard]] std::string failureHeading(std::string_view version);
// "Play 1.0.0": the button that starts the installed release instead.
[[nodiscard]] std::string playText(std::string_view version);

// "312 of 1,023 MB", as Windows counts sizes (units of 1024): tenths below
// 10 MB so that a small package's count still moves, KB for a total under
// 1 MB and for the first megabyte done ("312 KB of 6.3 MB"), GB from 1 GB
// ("1.25 of 4.50 GB"). The part done is rounded down: the count reaches the
// total only at the end.
[[nodiscard]] std::string amountText(std::uint64_t done, std::uint64_t total);

// "4.2 MB/s", or "512 KB/s".
[[nodiscard]] std::string rateText(double bytesPerSecond, bool megabytes);

// "about 3 minutes left", "about 2 hours left", "less than a minute left",
// "more than a day left".
[[nodiscard]] std::string timeLeftText(int minutes);

// The download's status line, "312 of 1,023 MB · 4.2 MB/s · about 3
// minutes left", kept steady: the rate is smoothed over several seconds, and
// the time left moves only when the estimate has clearly left the shown
// value, so it counts down instead of jumping with every burst. A download
// that got no byte for a while shows "312 of 1,023 MB · Waiting for the
// server…" instead, and its rate is measured afresh once bytes come again.
class DownloadStatus {
public:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] std::string text(const DownloadProgress& progress, Clock::time_point now = Clock::now());

    // The first second's rate is a burst into the socket's buffers: not shown.
    static constexpr std::chrono::seconds kRateShown{1};
    // Until then the rate is taken as measured since the start, and no
    // time left is guessed from it.
    static constexpr std::chrono::seconds kSettling{3};
    // How long the smoothing takes to follow a change of rate (its time constant).
    static constexpr std::chrono::seconds kSmoothing{6};
    // No byte for this long: the download waits for the server.
    static constexpr std::chrono::seconds kStalled{5};

    [[nodiscard]] static bool stalled(const DownloadProgress& progress) { return progress.idle >= kStalled; }

private:
    void smooth(double bytesPerSecond, Clock::time_point now, bool settled);
    [[nodiscard]] std::optional<int> minutesLeft(double secondsLeft);

    std::optional<Clock::time_point> started_;
    std::optional<Clock::time_point> last_;
    double rate_ = 0;
    std::optional<int> shownMinutes_;  // 0: less than a minute
    bool megabytes_ = false;           // the rate's unit now
};

// "Unpacking… 40%" for the terminal, whose line has no bar.
[[nodiscard]] std::string unpackingText(const package::UnpackProgress& progress);

}  // namespace ulmor::launcher
