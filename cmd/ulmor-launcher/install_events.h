// What an installation reports while it runs, for whoever shows it to the
// player: the progress window, the console's status line, the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "package/unpack.h"

namespace ulmor::launcher {

struct DownloadProgress {
    std::uint64_t done = 0;     // bytes of the artifact on disk, resumed bytes included
    std::uint64_t total = 0;    // the artifact's signed size
    double bytesPerSecond = 0;  // over the last few seconds
    // Since the last byte arrived (or the download began): a stall shows.
    std::chrono::milliseconds idle{0};
};

// What an installation tells whoever shows it, one call at a time: on the
// installing thread, or on the download meter's while a download waits for
// bytes; a few times per second at most. The default does nothing.
class InstallEvents {
public:
    virtual ~InstallEvents() = default;
    virtual void downloadStarted(std::string_view /*version*/, std::uint64_t /*total*/) {}
    virtual void downloadProgress(const DownloadProgress&) {}
    virtual void unpackProgress(const package::UnpackProgress&) {}
    virtual void finishing() {}  // TLS identity, settings, data link, record
};

}  // namespace ulmor::launcher
