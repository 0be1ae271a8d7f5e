#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/system_error.h"

namespace ulmor::platform {

bool LockFile::heldElsewhere(const Error& error) noexcept {
    return error.kind() == ErrorKind::System && (error.systemCode() == EWOULDBLOCK || error.systemCode() == EAGAIN);
}

Result<LockFile> LockFile::acquire(std::string_view path, Kind kind) {
    const std::string p(path);
    if (p.find('\0') != std::string::npos) return fail(systemError(EINVAL));
    const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(systemError(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(systemError(code));
    }
    // A holder of the installation lock unlinks its file before closing it.
    // Whoever opened that file meanwhile now holds a lock on a name that no
    // longer exists: the path must still lead to the inode we locked.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(p.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
        ::close(fd);
        return fail(systemError(EWOULDBLOCK));
    }
    LockFile lock;
    lock.path_ = p;
    lock.kind_ = kind;
    lock.fd_ = fd;
    return lock;
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), kind_(other.kind_), fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        kind_ = other.kind_;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void LockFile::release() noexcept {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0) return;
    // Unlink while still holding the lock, so no one can lock the old inode
    // and believe it is the installation lock.
    if (kind_ == Kind::Installation) (void)::unlink(path_.c_str());
    (void)::close(fd);
}

bool LockFile::held() const noexcept { return fd_ >= 0; }

}  // namespace ulmor::platform
