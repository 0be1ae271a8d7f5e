// Exclusive, non-blocking lock files. A held lock is an open handle that no
// other process can open; closing it (or the end of the process) frees it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::platform {

class LockFile {
public:
    enum class Kind {
        Installation,  // the file exists only while held: deleted on release
        Update,        // the file stays between runs
    };

    // Opens (creating when missing) and locks the file at once, or fails
    // with the system error (for a lock held elsewhere: a sharing violation
    // on Windows, EWOULDBLOCK on POSIX). The handle is never inherited.
    [[nodiscard]] static Result<LockFile> acquire(std::string_view path, Kind kind);
    // Whether acquire() failed because another process holds the lock.
    [[nodiscard]] static bool heldElsewhere(const Error& error) noexcept;

    LockFile() noexcept = default;
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile() { release(); }

    // Frees the lock; closing errors are ignored. Safe to call twice.
    void release() noexcept;
    [[nodiscard]] bool held() const noexcept;

private:
    std::string path_;
    Kind kind_ = Kind::Update;
#ifdef _WIN32
    void* handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
    int fd_ = -1;
#endif
};

}  // namespace ulmor::platform
