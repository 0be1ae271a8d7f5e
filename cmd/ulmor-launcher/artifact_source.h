// Where artifacts come from: the CDN base URL and the request that fetches
// one URL (the CDN client in the launcher, a stand-in in tests).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"

namespace ulmor::launcher {

struct ArtifactSource {
    std::string baseUrl;
    std::function<Result<std::unique_ptr<Reader>>(std::string_view url)> fetch;
};

}  // namespace ulmor::launcher
