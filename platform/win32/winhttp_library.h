// winhttp.dll, loaded from system32 at the first request and never from the
// program's folder: it is not a KnownDLL, so a static import would be looked
// for beside the .exe first, before any code of ours runs.
#pragma once

#include "platform/win32/windows_api.h"

#include <winhttp.h>

#include "base/error.h"

namespace ulmor::platform::winhttp {

// The functions the transport calls, looked up once.
struct Library {
    decltype(&::WinHttpCloseHandle) WinHttpCloseHandle = nullptr;
    decltype(&::WinHttpConnect) WinHttpConnect = nullptr;
    decltype(&::WinHttpCrackUrl) WinHttpCrackUrl = nullptr;
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) WinHttpGetIEProxyConfigForCurrentUser = nullptr;
    decltype(&::WinHttpOpen) WinHttpOpen = nullptr;
    decltype(&::WinHttpOpenRequest) WinHttpOpenRequest = nullptr;
    decltype(&::WinHttpQueryDataAvailable) WinHttpQueryDataAvailable = nullptr;
    decltype(&::WinHttpQueryHeaders) WinHttpQueryHeaders = nullptr;
    decltype(&::WinHttpReadData) WinHttpReadData = nullptr;
    decltype(&::WinHttpReceiveResponse) WinHttpReceiveResponse = nullptr;
    decltype(&::WinHttpSendRequest) WinHttpSendRequest = nullptr;
    decltype(&::WinHttpSetOption) WinHttpSetOption = nullptr;
    decltype(&::WinHttpSetStatusCallback) WinHttpSetStatusCallback = nullptr;
    decltype(&::WinHttpSetTimeouts) WinHttpSetTimeouts = nullptr;
    HMODULE module = nullptr;
};

// Loads the library on the first call; later calls give the same answer.
[[nodiscard]] Result<const Library*> loadLibrary();

// The loaded library; only after loadLibrary() succeeded.
[[nodiscard]] const Library& library() noexcept;

}  // namespace ulmor::platform::winhttp
