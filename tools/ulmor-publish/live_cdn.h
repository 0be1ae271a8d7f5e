// What the live CDN holds now: its stable.json and trust-key.txt, read as
// players read them (over HTTPS from the CDN's URL, with the CDN's clock
// from the answer's Date header) or through the rclone remote the upload
// writes to. The CDN folder is compared with these before anything goes up.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/cdn_client.h"
#include "tools/ulmor-publish/scratch_folder.h"

namespace ulmor::publish {

// The launcher's own limit for one request, body included.
inline constexpr std::chrono::seconds kRequestTimeout{900};

struct LiveCdn {
    std::optional<std::string> manifest;  // the manifest's bytes; none when the CDN has none
    std::optional<std::string> trustKey;  // trust-key.txt's bytes, likewise
    std::string date;                     // the Date of the answer for stable.json; "" through a remote
};

// "CDN HTTP 404 for releases/1.2.0/client.zip": the status error of a file.
[[nodiscard]] Error fileError(const Error& error, std::string_view name);

// The body of BASE_URL + name, whatever its length, with the answer's Date;
// fails with fileError for any status but 200.
struct FetchedFile {
    std::unique_ptr<platform::HttpBody> body;
    std::string date;
};
[[nodiscard]] Result<FetchedFile> fetchCdnFile(const platform::CdnClient& client, const std::string& baseUrl,
                                               std::string_view name);

// The CDN at an https:// URL ending in "/", with the manifest of the given
// name (a channel's).
[[nodiscard]] Result<LiveCdn> readLiveCdnAt(const std::string& baseUrl, std::string_view manifestName = "stable.json");

// The CDN through an rclone remote.
[[nodiscard]] Result<LiveCdn> readLiveCdnThrough(const ScratchFolder& scratch, const std::string& remote,
                                                 std::string_view manifestName = "stable.json");

}  // namespace ulmor::publish
