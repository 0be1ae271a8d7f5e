#include "platform/cdn_client.h"

#include <string>

namespace ulmor::platform {

CdnClient::CdnClient(std::chrono::milliseconds totalTimeout) { settings_.totalTimeout = totalTimeout; }

Result<std::unique_ptr<HttpBody>> CdnClient::fetch(std::string_view url) const {
    auto response = httpGet(url, settings_);
    if (!response) return fail(std::move(response.error()));
    if (response->status != 200) {
        (void)response->body->close();
        return fail(Error("CDN HTTP " + std::to_string(response->status), ErrorKind::Status));
    }
    return std::move(response->body);
}

}  // namespace ulmor::platform
