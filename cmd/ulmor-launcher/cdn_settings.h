// The build settings that tie a launcher to its release CDN. Only the
// program's entry file sees their compiled values (cdn_settings.h.in); it
// hands them down, so a test build differs from the product in one file.
#pragma once

#include <chrono>
#include <string_view>

#include "cmd/ulmor-launcher/fetch.h"
#include "cmd/ulmor-launcher/prune_releases.h"

namespace ulmor::launcher {

struct CdnSettings {
    std::string_view baseUrl;   // absolute HTTPS URL ending in "/cdn/"
    std::string_view trustKey;  // standard Base64 of the Ed25519 release key, with a line break
    // With a release installed, a CDN that answers with an error or with a
    // manifest or file the launcher refuses starts that release (with a
    // notice) instead of failing the run. Off: only an unreachable CDN does.
    bool startInstalledOnCdnFault = false;
    // Each request's total timeout; test builds shorten it to see a
    // download resumed after its deadline.
    std::chrono::milliseconds requestTimeout = kCdnTotalTimeout;
    // How long a request waits for the server's next byte before it is
    // given up (a download then resumes); test builds shorten it.
    std::chrono::milliseconds stallTimeout = kCdnStallTimeout;
    // Releases that stay after an update (ULMOR_KEEP_RELEASES); 0 keeps all.
    unsigned keepReleases = kDefaultKeptReleases;
    // The keys that take over from trustKey (ULMOR_NEXT_TRUST_KEYS):
    // "ulmor-stable-N=BASE64" entries separated by ";".
    std::string_view nextTrustKeys;
    // "stable", or "development" (ULMOR_CHANNEL): the manifest the launcher
    // reads, the channel it must carry, and the default release root.
    std::string_view channel = "stable";
    // The launcher's own version (ULMOR_LAUNCHER_VERSION): a higher one the
    // manifest lists for this platform replaces it. Empty: it never updates
    // itself (the unit tests' settings).
    std::string_view launcherVersion;
};

}  // namespace ulmor::launcher
