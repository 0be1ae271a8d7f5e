/*
 * Wraps httpGet() with timeouts fixed at construction; fetch() accepts only status 200, while
 * request() hands over any response.
 */
#include "platform/cdn_client.h"

#include <string>

#include "platform/http_range.h"

namespace ulmor::platform {

CdnClient::CdnClient(std::chrono::milliseconds totalTimeout, std::chrono::milliseconds stallTimeout) {
    settings_.totalTimeout = totalTimeout;
    settings_.stallTimeout = stallTimeout;
}

Result<std::unique_ptr<HttpBody>> CdnClient::fetch(std::string_view url, std::stop_token stop) const {
    HttpRequest request;
    request.stop = std::move(stop);
    auto response = httpGet(url, settings_, request);
    if (!response) return fail(std::move(response.error()));
    // Even other success codes, such as 206, are refused here.
    if (response->status != 200) {
        (void)response->body->close();
        return fail(http::statusError(response->status));
    }
    // Only the body survives; a caller that needs the ETag or other headers must use request().
    return std::move(response->body);
}

Result<HttpResponse> CdnClient::request(std::string_view url, const HttpRequest& request) const {
    return httpGet(url, settings_, request);
}

}  // namespace ulmor::platform
