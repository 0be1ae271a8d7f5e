#include "cmd/ulmor-launcher/fetch.h"

namespace ulmor::launcher {

namespace {

const CdnClient& client() {
    static const CdnClient client(kCdnTotalTimeout);
    return client;
}

}  // namespace

Result<std::unique_ptr<ResponseBody>> fetch(std::string_view url) { return client().fetch(url); }

Result<platform::HttpResponse> send(std::string_view url, const platform::HttpRequest& request) {
    return client().request(url, request);
}

}  // namespace ulmor::launcher
