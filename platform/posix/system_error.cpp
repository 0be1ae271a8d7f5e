/*
 * Turns errno values into text and sorts system errors into the few classes callers act on.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace ulmor::platform {

// Call it right after the failure, since a later library call may overwrite errno.
long lastSystemError() noexcept { return errno; }

std::string systemMessage(long code) {
    char buffer[256] = {};
    // The GNU form returns the message (maybe a static string), the XSI form
    // fills the buffer; handle both.
    auto result = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    if constexpr (std::is_same_v<decltype(result), char*>) {
        return result != nullptr ? std::string(result) : std::string("errno ") + std::to_string(code);
    } else {
        return result == 0 ? std::string(buffer) : std::string("errno ") + std::to_string(code);
    }
}

// ENOTDIR counts too: a path such as a/b fails with it when a is a plain file.
bool isNotFound(const Error& error) noexcept {
    return error.is(ErrorKind::System) && (error.systemCode() == ENOENT || error.systemCode() == ENOTDIR);
}

bool isAlreadyExists(const Error& error) noexcept {
    return error.is(ErrorKind::System) && error.systemCode() == EEXIST;
}

// No error counts as busy here, so retryWhileBusy runs its operation just once.
bool isBusyFailure(const Error&) noexcept { return false; }

bool isDiskFull(const Error& error) noexcept {
    return error.is(ErrorKind::System) && (error.systemCode() == ENOSPC || error.systemCode() == EDQUOT);
}

}  // namespace ulmor::platform
