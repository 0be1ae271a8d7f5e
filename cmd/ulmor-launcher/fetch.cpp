/*
 * Sends each request through one shared client, whose initialisation is thread-safe.
 */
#include "cmd/ulmor-launcher/fetch.h"

namespace ulmor::launcher {

Result<std::unique_ptr<ResponseBody>> fetch(std::string_view url) {
    static const CdnClient client(kCdnTotalTimeout);
    return client.fetch(url);
}

}  // namespace ulmor::launcher
