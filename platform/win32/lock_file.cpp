#include "platform/lock_file.h"

#include <utility>

#include "platform/system_error.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

bool LockFile::heldElsewhere(const Error& error) noexcept {
    return error.kind() == ErrorKind::System && error.systemCode() == ERROR_SHARING_VIOLATION;
}

Result<LockFile> LockFile::acquire(std::string_view path, Kind kind) {
    // Share mode 0 is the lock: no other open of the file succeeds while the
    // handle is open. No security attributes: the handle is not inheritable.
    const bool installation = kind == Kind::Installation;
    const DWORD access = installation ? (GENERIC_WRITE | DELETE) : GENERIC_WRITE;
    const DWORD flags = installation ? FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL;
    const HANDLE handle = ::CreateFileW(win32::filePath(path).c_str(), access, 0, nullptr, OPEN_ALWAYS, flags, nullptr);
    // OPEN_ALWAYS on an existing file reports ERROR_ALREADY_EXISTS with a
    // valid handle: that is success. Only the invalid handle is failure.
    if (handle == INVALID_HANDLE_VALUE) return fail(systemError(lastSystemError()));
    LockFile lock;
    lock.path_ = std::string(path);
    lock.kind_ = kind;
    lock.handle_ = handle;
    return lock;
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), kind_(other.kind_), handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        kind_ = other.kind_;
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

void LockFile::release() noexcept {
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE) (void)::CloseHandle(handle);
}

bool LockFile::held() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

}  // namespace ulmor::platform
