// CDN access: every byte the launcher downloads comes through fetch(), the
// CDN client's GET: a transport error (no acceptable response; the update
// check falls back to the installed release on this alone) or a status
// error ("CDN HTTP %d").
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "platform/cdn_client.h"
#include "platform/http.h"

namespace ulmor::launcher {

// The body of a 200 response, read as it arrives. Reading fails once the
// request's total timeout has passed.
using ResponseBody = platform::HttpBody;

// Every request, from its start to the last byte of its body.
inline constexpr std::chrono::seconds kCdnTotalTimeout{900};
// The longest a request waits without a byte from the server.
inline constexpr std::chrono::seconds kCdnStallTimeout{60};

// The update check builds the run's client with the build's request
// timeout (CdnSettings); tests build their own with a short total timeout.
using CdnClient = platform::CdnClient;

// fetch() through a process-wide client (total timeout kCdnTotalTimeout),
// created on first use: for tools that probe a CDN outside a run.
[[nodiscard]] Result<std::unique_ptr<ResponseBody>> fetch(std::string_view url);

}  // namespace ulmor::launcher
