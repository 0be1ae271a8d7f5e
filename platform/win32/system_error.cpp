/*
 * Turns Windows error codes into text and sorts them into the few conditions callers can ask
 * about. The four predicates first check that the error is of the System kind, since only then is
 * its code compared with Windows constants.
 */
#include "platform/system_error.h"

#include "platform/win32/windows_api.h"

namespace ulmor::platform {

long lastSystemError() noexcept { return static_cast<long>(::GetLastError()); }

std::string systemMessage(long code) {
    // With the allocate flag, FormatMessageW stores a buffer it allocated itself in this pointer,
    // hence the cast of its address; LocalFree releases it once the text is copied.
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // US English where the system has it, so texts do not follow the locale.
    DWORD n = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The second try passes language 0, which lets the system pick whichever language it has.
    if (n == 0) {
        n = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                             nullptr);
    }
    if (n == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
    std::wstring text(buffer, n);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return win32::narrow(text);
}

bool isNotFound(const Error& error) noexcept {
    if (!error.is(ErrorKind::System)) return false;
    const long code = error.systemCode();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool isAlreadyExists(const Error& error) noexcept {
    return error.is(ErrorKind::System) &&
           (error.systemCode() == ERROR_FILE_EXISTS || error.systemCode() == ERROR_ALREADY_EXISTS);
}

// Access denied counts as busy too, so a plain permission failure also gives true.
bool isBusyFailure(const Error& error) noexcept {
    if (!error.is(ErrorKind::System)) return false;
    const long code = error.systemCode();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_DELETE_PENDING;
}

bool isDiskFull(const Error& error) noexcept {
    if (!error.is(ErrorKind::System)) return false;
    const long code = error.systemCode();
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

}  // namespace ulmor::platform
