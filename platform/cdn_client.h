// The CDN client: one HTTPS GET with fixed settings and two ways to fail
// that callers tell apart by kind: a transport error (no acceptable
// response) and a status error ("CDN HTTP %d"). The launcher downloads
// through it, and the release tool checks a CDN through it, so both see the
// same answers.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "platform/http.h"

namespace ulmor::platform {

class CdnClient {
public:
    explicit CdnClient(std::chrono::milliseconds totalTimeout,
                       std::chrono::milliseconds stallTimeout = HttpSettings().stallTimeout);

    // GET `url`. Success only for status 200, with the body still open;
    // any other status closes the body and fails with "CDN HTTP %d" (kind
    // Status). Transport errors pass through unchanged. A stop ends the
    // request or a read of its body with ErrorKind::Cancelled.
    [[nodiscard]] Result<std::unique_ptr<HttpBody>> fetch(std::string_view url, std::stop_token stop = {}) const;

    // GET `url` as `request` asks, whatever the status: for a caller that
    // judges the response itself (a resumed download, http_range.h).
    // Transport errors as for fetch.
    [[nodiscard]] Result<HttpResponse> request(std::string_view url, const HttpRequest& request) const;

private:
    HttpSettings settings_;
};

}  // namespace ulmor::platform
