// The WinHTTP session requests are made in, with the proxy it chose.
#pragma once

#include "platform/win32/windows_api.h"

#include <winhttp.h>

#include "platform/unique_handle.h"
#include "platform/win32/winhttp_library.h"

namespace ulmor::platform::winhttp {

struct InternetTraits {
    using Value = HINTERNET;
    static Value invalid() noexcept { return nullptr; }
    static bool close(Value handle) noexcept { return library().WinHttpCloseHandle(handle) != 0; }
};
using Internet = UniqueHandle<InternetTraits>;

// An asynchronous session with the system's proxy settings: automatic
// detection and configuration scripts where this Windows resolves them for
// us (8.1 and later), else the proxy the user configured, else the
// machine's WinHTTP setting. Invalid on failure, with the cause in
// GetLastError().
[[nodiscard]] Internet openSession();

}  // namespace ulmor::platform::winhttp
