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

// The asynchronous session a request to `url` is made in, opened at the
// first such request and kept to the end of the run: the manifest and the
// package, on the same host, share it with its proxy detection and
// connections. The proxy the environment names for the host (HTTPS_PROXY,
// NO_PROXY) goes ahead of the system's settings: automatic detection and
// configuration scripts where this Windows resolves them for us (8.1 and
// later), else the proxy the user configured, else the machine's WinHTTP
// setting. A failure to open a session is kept too.
[[nodiscard]] Result<HINTERNET> session(std::string_view url);

}  // namespace ulmor::platform::winhttp
