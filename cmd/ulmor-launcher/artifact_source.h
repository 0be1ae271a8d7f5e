// Where artifacts come from: the CDN base URL and the requests that fetch
// one URL (the CDN client in the launcher, a stand-in in tests).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"
#include "platform/http.h"

namespace ulmor::launcher {

struct ArtifactSource {
    std::string baseUrl;
    // The body of a 200 response, or the error.
    std::function<Result<std::unique_ptr<Reader>>(std::string_view url)> fetch;
    // A request as the resuming download sends it, answered with whatever
    // status and headers came, for the download to judge. Without it the
    // download uses `fetch` and is never resumed.
    std::function<Result<platform::HttpResponse>(std::string_view url, const platform::HttpRequest&)> request = {};
};

}  // namespace ulmor::launcher
