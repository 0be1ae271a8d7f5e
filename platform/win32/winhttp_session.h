// The WinHTTP session requests are made in, with the proxy it chose.
#pragma once

#include "platform/win32/windows_api.h"

#include <winhttp.h>

#include <string_view>

#include "base/error.h"
#include "platform/unique_handle.h"
#include "platform/win32/winhttp_library.h"

namespace ulmor::platform::winhttp {

struct InternetTraits {
    using Value = HINTERNET;
    static Value invalid() noexcept { return nullptr; }
    static bool close(Value handle) noexcept { return library().WinHttpCloseHandle(handle) != 0; }
};
using Internet = UniqueHandle<InternetTraits>;

// The run's one asynchronous session, opened at the first request and kept
// to the end of the run, so the manifest and the package share its proxy
// detection and connections. It has the system's proxy settings: automatic
// detection and configuration scripts where this Windows resolves them for
// us (8.1 and later), else the proxy the user configured, else the
// machine's WinHTTP setting. A failure to open it is kept too.
[[nodiscard]] Result<HINTERNET> session();

// Applies the proxy the environment names for `url` (HTTPS_PROXY,
// NO_PROXY) to `request`, ahead of the session's; with neither variable set
// the session's stays.
[[nodiscard]] Status applyEnvironmentProxy(HINTERNET request, std::string_view url);

}  // namespace ulmor::platform::winhttp
