/*
 * Reads environment variables as narrow text and takes the user's cache folder from one of them.
 */
#include "platform/env.h"

#include "platform/win32/windows_api.h"

namespace ulmor::platform {

std::optional<std::string> environmentVariable(std::string_view name) {
    const std::wstring wname = win32::wide(name);
    // The system matches environment names without regard to letter case.
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            // The last error, cleared before the call, tells a missing variable from an empty one.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // When the buffer is too small n counts the terminator: 300 characters give 301, and the
        // retry returns 300.
        if (n < value.size()) {
            value.resize(n);
            return win32::narrow(value);
        }
        value.resize(n);
    }
}

Result<std::string> userCacheDirectory() {
    auto dir = environmentVariable("LocalAppData");
    if (!dir || dir->empty()) return fail("%LocalAppData% is not defined");
    return *dir;
}

}  // namespace ulmor::platform
