#include "cmd/ulmor-launcher/fetch.h"

#include <string>

namespace ulmor::launcher {

CdnClient::CdnClient(std::chrono::milliseconds totalTimeout) { settings_.totalTimeout = totalTimeout; }

Result<std::unique_ptr<ResponseBody>> CdnClient::fetch(std::string_view url) const {
    auto response = platform::httpGet(url, settings_);
    if (!response) return fail(std::move(response.error()));
    if (response->status != 200) {
        (void)response->body->close();
        return fail(Error("CDN HTTP " + std::to_string(response->status), ErrorKind::Status));
    }
    return std::move(response->body);
}

Result<std::unique_ptr<ResponseBody>> fetch(std::string_view url) {
    static const CdnClient client(kCdnTotalTimeout);
    return client.fetch(url);
}

}  // namespace ulmor::launcher
