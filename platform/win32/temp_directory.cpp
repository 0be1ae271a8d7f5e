/*
 * Returns the system's temporary folder as a cleaned UTF-8 path, or a system error when the query
 * fails or the buffer is too small.
 */
#include "platform/temp_directory.h"

#include "platform/fs.h"
#include "platform/system_error.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

Result<std::string> temporaryDirectory() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) return fail(systemError(n == 0 ? lastSystemError() : ERROR_BUFFER_OVERFLOW));
    return cleanPath(win32::narrow(std::wstring_view(buffer, n)));
}

}  // namespace ulmor::platform
