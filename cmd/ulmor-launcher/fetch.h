// CDN access: every byte the launcher downloads comes through fetch(), one
// HTTPS GET with fixed settings and two ways to fail that callers tell
// apart by kind: a transport error (no acceptable response; the update
// check falls back to the installed release on this alone) and a status
// error ("CDN HTTP %d").
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "platform/http.h"

namespace ulmor::launcher {

// The body of a 200 response, read as it arrives. Reading fails once the
// request's total timeout has passed.
using ResponseBody = platform::HttpBody;

// Every request, from its start to the last byte of its body.
inline constexpr std::chrono::seconds kCdnTotalTimeout{900};

// A CDN client with its settings fixed at construction. The launcher uses
// the process-wide one behind fetch(); tests build their own with a short
// total timeout.
class CdnClient {
public:
    explicit CdnClient(std::chrono::milliseconds totalTimeout);

    // GET `url`. Success only for status 200, with the body still open;
    // any other status closes the body and fails with "CDN HTTP %d" (kind
    // Status). Transport errors pass through unchanged.
    [[nodiscard]] Result<std::unique_ptr<ResponseBody>> fetch(std::string_view url) const;

private:
    platform::HttpSettings settings_;
};

// fetch() through the process-wide client (total timeout kCdnTotalTimeout),
// created on first use.
[[nodiscard]] Result<std::unique_ptr<ResponseBody>> fetch(std::string_view url);

}  // namespace ulmor::launcher
