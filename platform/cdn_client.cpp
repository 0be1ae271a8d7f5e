#include "platform/cdn_client.h"

#include <string>

#include "platform/http_range.h"

namespace ulmor::platform {

CdnClient::CdnClient(std::chrono::milliseconds totalTimeout) { settings_.totalTimeout = totalTimeout; }

Result<std::unique_ptr<HttpBody>> CdnClient::fetch(std::string_view url) const {
    auto response = httpGet(url, settings_);
    if (!response) return fail(std::move(response.error()));
    if (response->status != 200) {
        (void)response->body->close();
        return fail(http::statusError(response->status));
    }
    return std::move(response->body);
}

Result<HttpResponse> CdnClient::request(std::string_view url, const HttpRequest& request) const {
    return httpGet(url, settings_, request);
}

}  // namespace ulmor::platform
