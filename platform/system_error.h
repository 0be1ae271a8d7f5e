// Errors of OS calls: the native code kept, the text the system's own
// message (US English on Windows) without a trailing line break.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::platform {

// errno on POSIX, GetLastError() on Windows, read right after the failed call.
[[nodiscard]] long lastSystemError() noexcept;

[[nodiscard]] std::string systemMessage(long code);

// The system's message alone (an insert for a path in it dropped).
[[nodiscard]] Error systemError(long code);

// "op path: message", as file operations report their failures; an insert
// for a path in the message is filled with the path.
[[nodiscard]] Error fileError(std::string_view op, std::string_view path, long code);

// A missing file or folder on the way: Windows codes 2 and 3; POSIX ENOENT
// and ENOTDIR.
[[nodiscard]] bool isNotFound(const Error& error) noexcept;

// Something already exists under the name (ERROR_FILE_EXISTS,
// ERROR_ALREADY_EXISTS; EEXIST).
[[nodiscard]] bool isAlreadyExists(const Error& error) noexcept;

// Another program holds the file open for the moment: a sharing
// violation, access denied or a pending delete (Windows). POSIX has no such
// failure.
[[nodiscard]] bool isBusyFailure(const Error& error) noexcept;

// The disk (or the user's quota) is full: ERROR_DISK_FULL,
// ERROR_HANDLE_DISK_FULL; ENOSPC, EDQUOT.
[[nodiscard]] bool isDiskFull(const Error& error) noexcept;

}  // namespace ulmor::platform
