// The one bar of an installation: the download, the unpacking and the
// finishing share it, in that order, and it never goes back, whatever a
// phase reports (a download that starts over, a patch that falls back to
// the full package). The taskbar button follows the same position.
#pragma once

#include <cstdint>

#include "package/unpack.h"

namespace ulmor::launcher {

class InstallBar {
public:
    // The shares of the bar, in [0, 1]; finishing takes the rest.
    static constexpr double kDownloadShare = 0.85;
    static constexpr double kUnpackShare = 0.12;

    // Each returns the position to show now, in [0, 1].
    [[nodiscard]] double download(std::uint64_t done, std::uint64_t total);
    [[nodiscard]] double unpack(const package::UnpackProgress& progress);
    [[nodiscard]] double finishing();
    // A new attempt starts from the beginning.
    void reset() { shown_ = 0; }

private:
    [[nodiscard]] double show(double position);

    double shown_ = 0;
};

// The share of an unpacking done, in [0, 1]: by bytes, with each file
// counted as if it also had kFileCost bytes, so that many small files move
// the bar as steadily as a few large ones do.
inline constexpr std::uint64_t kFileCost = 64 * 1024;
[[nodiscard]] double unpackShare(const package::UnpackProgress& progress);

}  // namespace ulmor::launcher
