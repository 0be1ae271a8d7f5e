// Downloading one signed artifact from the CDN to a file, checked as it
// arrives.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/ulmor-launcher/artifact_source.h"
#include "cmd/ulmor-launcher/install_events.h"
#include "updater/manifest.h"

namespace ulmor::launcher {

// Told on the downloading thread where an artifact's bytes are as they
// reach the disk, so that another thread may read them before the
// download ends. None of them is checked before it ends.
class ArrivalListener {
public:
    virtual ~ArrivalListener() = default;
    // The file at `path` holds the artifact's first `size` bytes.
    virtual void arrived(const std::string& path, std::uint64_t size) = 0;
    // Bytes told of before may be gone, or other bytes, now.
    virtual void replaced() = 0;
};

// Downloads `artifact` (size and SHA-256 checked in the same pass) into
// {releaseRoot}/.partial/, resuming within the run and across runs, and
// returns the checked file's path. The file stays there, for any later
// attempt to use without a request, until removePartialDownloads(); of the
// folder's other entries only the regular files named in `keepAlso` stay
// too. `listener`, when set, follows the bytes to the disk. Only for a
// caller that holds the update lock.
[[nodiscard]] Result<std::string> downloadArtifact(std::string_view releaseRoot, const updater::Artifact& artifact,
                                                   const ArtifactSource& source, InstallEvents& events,
                                                   std::stop_token stop, std::span<const std::string> keepAlso = {},
                                                   ArrivalListener* listener = nullptr);

}  // namespace ulmor::launcher
