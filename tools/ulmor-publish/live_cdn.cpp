/*
 * Reads the live manifest and trust-key.txt into a LiveCdn, over HTTP or through an rclone remote,
 * and opens single CDN files for callers that read the body themselves. The small files are read
 * whole under a size limit, and one the CDN lacks is an empty optional, not an error. Any other
 * failure ends the read, so a LiveCdn is never returned half filled.
 */
#include "tools/ulmor-publish/live_cdn.h"

#include "platform/http_range.h"
#include "tools/ulmor-publish/key_match.h"
#include "tools/ulmor-publish/rclone.h"
#include "updater/bounded_read.h"

namespace ulmor::publish {

namespace {

constexpr int kNotFound = 404;

Result<std::optional<std::string>> fetchSmall(const platform::CdnClient& client, const std::string& baseUrl,
                                              std::string_view name, std::string* date) {
    auto response = client.request(baseUrl + std::string(name), {});
    if (!response) return fail(Error::wrap(std::string(name), response.error()));
    // Taken before the status is looked at, so a 404 on a new CDN still hands over the CDN's
    // clock.
    if (date != nullptr) *date = response->date;
    if (response->status == kNotFound) return std::nullopt;
    if (response->status != 200) return fail(fileError(platform::http::statusError(response->status), name));
    auto bytes = updater::ReadBounded(*response->body, updater::kEnvelopeByteLimit);
    if (!bytes) return fail(Error::wrap(std::string(name), bytes.error()));
    return *std::move(bytes);
}

}  // namespace

Error fileError(const Error& error, std::string_view name) {
    // Only status errors get the file name added; other kinds go back unchanged.
    if (error.kind() != ErrorKind::Status) return error;
    return Error(error.text() + " for " + std::string(name), ErrorKind::Status);
}

Result<FetchedFile> fetchCdnFile(const platform::CdnClient& client, const std::string& baseUrl, std::string_view name) {
    auto response = client.request(baseUrl + std::string(name), {});
    if (!response) return fail(response.error());
    if (response->status != 200) {
        (void)response->body->close();
        return fail(fileError(platform::http::statusError(response->status), name));
    }
    // The body is handed over unread, with no limit on its length; reading it is up to the caller.
    return FetchedFile{std::move(response->body), std::move(response->date)};
}

Result<LiveCdn> readLiveCdnAt(const std::string& baseUrl, std::string_view manifestName) {
    const platform::CdnClient client(kRequestTimeout);
    LiveCdn live;
    auto manifest = fetchSmall(client, baseUrl, manifestName, &live.date);
    if (!manifest) return fail(manifest.error());
    live.manifest = *std::move(manifest);
    // The null date keeps this answer from replacing the Date that came with the manifest.
    auto key = fetchSmall(client, baseUrl, kTrustKeyFile, nullptr);
    if (!key) return fail(key.error());
    live.trustKey = *std::move(key);
    return live;
}

Result<LiveCdn> readLiveCdnThrough(const ScratchFolder& scratch, const std::string& remote,
                                   std::string_view manifestName) {
    LiveCdn live;
    auto manifest = readRemoteFile(scratch, remote, manifestName);
    if (!manifest) return fail(manifest.error());
    live.manifest = *std::move(manifest);
    auto key = readRemoteFile(scratch, remote, kTrustKeyFile);
    if (!key) return fail(key.error());
    live.trustKey = *std::move(key);
    return live;
}

}  // namespace ulmor::publish
