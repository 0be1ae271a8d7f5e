// Texts for WinHTTP's error codes and certificate failures, for errors the
// player reads.
#pragma once

#include "platform/win32/windows_api.h"

#include <string>

namespace ulmor::platform::winhttp {

// WinHTTP's own message for one of its codes, from winhttp.dll's message
// table where it has one (Wine's has none), else ours; the system's message
// for any other code.
[[nodiscard]] std::string message(DWORD code);

// Which certificate check failed, from WinHTTP's secure-failure flags;
// nullptr when the flags name none.
[[nodiscard]] const char* secureFailureText(DWORD flags);

}  // namespace ulmor::platform::winhttp
