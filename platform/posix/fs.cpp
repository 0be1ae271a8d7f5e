/*
 * Does file-system work through POSIX calls and hands failures back as values. Functions that take
 * a path refuse an embedded NUL, then copy the view into a string, since the system calls need a
 * terminated one. File owns one descriptor, with -1 meaning none. Files closed as Deferred only
 * have their writeback started; flushDeferred on their tree later waits for the bytes, then for
 * the names.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/system_error.h"

namespace ulmor::platform {

namespace {

std::string str(std::string_view s) { return std::string(s); }

// Files flushed at once by flushDeferred.
constexpr std::size_t kFlushThreads = 8;

void startWriteback(int fd) {
#ifdef __linux__
    // Advice only: a failure leaves the flush to do all the work.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

Error notRegularFile(std::string_view path) { return Error("open " + str(path) + ": not a regular file"); }

// A NUL inside a path would silently cut it short at the system call.
bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Deletes depth first and carries on past a failing child, so as much as possible goes; the first
// failure is returned and the folder itself is then left alone. An entry that is already missing
// counts as removed.
Status removeTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(fileError("lstat", path, errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        // Files and links alike: a link is removed, never followed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(fileError("unlink", path, errno));
        return {};
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(fileError("opendir", path, errno));
    // Names are gathered and the folder closed before any recursion, so the loop never reads a
    // folder while its own deletions change it, and a deep tree holds no chain of open
    // descriptors.
    std::vector<std::string> children;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") children.push_back(std::string(path).append("/").append(name));
    }
    ::closedir(dir);
    Status firstFailure;
    for (const std::string& child : children) {
        if (auto removed = removeTree(child); !removed && firstFailure) firstFailure = removed;
    }
    if (!firstFailure) return firstFailure;
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail(fileError("rmdir", path, errno));
    return {};
}

}  // namespace

Result<std::string> absolutePath(std::string_view path) {
    if (hasNul(path)) return fail(fileError("abs", path, EINVAL));
    if (!path.empty() && path[0] == '/') return cleanPath(path);
    std::string cwd(PATH_MAX, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) return fail(fileError("getwd", path, errno));
        cwd.resize(cwd.size() * 2);
    }
    // getcwd wrote a terminated string into a larger buffer; without this cut the padding NULs
    // would stay in the path.
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    return joinPath({cwd, path.empty() ? std::string_view(".") : path});
}

// Looks at the entry itself: a link to a folder reports as a link and not as a directory. The
// errors are built without the path, unlike those of the neighbouring functions.
Result<LinkAttributes> linkAttributes(std::string_view path) {
    struct stat st {};
    if (hasNul(path)) return fail(systemError(EINVAL));
    if (::lstat(str(path).c_str(), &st) != 0) return fail(systemError(errno));
    return LinkAttributes{S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
}

// stat follows links, so a link whose target is gone fails with ENOENT.
Status lookup(std::string_view path) {
    struct stat st {};
    if (hasNul(path)) return fail(fileError("stat", path, EINVAL));
    if (::stat(str(path).c_str(), &st) != 0) return fail(fileError("stat", path, errno));
    return {};
}

Status createDirectory(std::string_view path, unsigned mode) {
    if (hasNul(path)) return fail(fileError("mkdir", path, EINVAL));
    if (::mkdir(str(path).c_str(), static_cast<mode_t>(mode)) != 0) return fail(fileError("mkdir", path, errno));
    return {};
}

// Climbs to the first folder that exists, then creates on the way back. For /a/b/c with only /a
// there, the nested call makes /a/b before this one makes /a/b/c.
Status createDirectories(std::string_view path, unsigned mode) {
    if (hasNul(path)) return fail(fileError("mkdir", path, EINVAL));
    struct stat st {};
    const std::string p = str(path);
    if (::stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(fileError("mkdir", path, ENOTDIR));
    }
    const std::string parent = parentPath(p);
    if (parent != p && parent != "." && parent != "/") {
        if (auto made = createDirectories(parent, mode); !made) return made;
    }
    if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int code = errno;
        // Someone else may have made it meanwhile; a folder is what we want.
        if (code == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(fileError("mkdir", path, code));
    }
    return {};
}

// An existing file at `to` is replaced in one step, as rename(2) does. A link to a folder is not
// taken for a folder, because lstat sees the link itself.
Status rename(std::string_view from, std::string_view to) {
    const std::string f = str(from);
    const std::string t = str(to);
    if (hasNul(from) || hasNul(to)) return fail(fileError("rename", f + " " + t, EINVAL));
    // rename(2) would replace an empty folder; a move never replaces one.
    struct stat st {};
    if (::lstat(t.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return fail(fileError("rename", f + " " + t, EEXIST));
    }
    if (::rename(f.c_str(), t.c_str()) != 0) return fail(fileError("rename", f + " " + t, errno));
    return {};
}

namespace {

// Every regular file and folder of a tree, links not followed.
Status collectTree(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& folders) {
    auto entries = listDirectory(folder);
    if (!entries) return fail(entries.error());
    folders.push_back(folder);
    for (const auto& entry : *entries) {
        const std::string path = folder + "/" + entry.name;
        // Links and other kinds are left out: syncPath refuses a link, and its open could wait on
        // a FIFO.
        if (entry.kind == EntryKind::File) files.push_back(path);
        if (entry.kind == EntryKind::Directory) {
            if (auto st = collectTree(path, files, folders); !st) return st;
        }
    }
    return {};
}

Status syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(fileError("sync", path, errno));
    const int synced = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    if (synced != 0) return fail(fileError("sync", path, code));
    return {};
}

// Each file's writeback began as it was closed, so most flushes only wait;
// several at once let the disk's queue overlap them. The first failure in
// the list's order is returned, whichever thread met it.
Status syncAll(const std::vector<std::string>& paths, int flags) {
    std::vector<Status> results(paths.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The counter hands each index to one worker, so no two threads write the same slot and no
        // lock is needed.
        for (std::size_t i = next++; i < paths.size(); i = next++) results[i] = syncPath(paths[i], flags);
    };
    // One helper per 16 paths, at most 7, beside the calling thread: 15 paths give none, 40 give
    // 2, and 112 or more give 7.
    const std::size_t helpers = std::min<std::size_t>(kFlushThreads - 1, paths.size() / 16);
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    work();
    // Destroying a jthread joins it, so every slot is filled before the loop below reads it.
    threads.clear();
    for (auto& result : results) {
        if (!result) return result;
    }
    return {};
}

}  // namespace

Status flushDeferred(std::string_view path) {
    if (hasNul(path)) return fail(fileError("sync", path, EINVAL));
    std::vector<std::string> files;
    std::vector<std::string> folders;
    if (auto st = collectTree(str(path), files, folders); !st) return st;
    if (auto st = syncAll(files, O_RDONLY); !st) return st;
    // The folders after their files: a name on the disk then leads to
    // bytes on the disk.
    return syncAll(folders, O_RDONLY | O_DIRECTORY);
}

// Makes the names in this one folder durable, as after a create or a rename; the contents of its
// files and subfolders are not flushed.
Status flushFolderEntries(std::string_view folder) {
    if (hasNul(folder)) return fail(fileError("sync", folder, EINVAL));
    return syncPath(str(folder), O_RDONLY | O_DIRECTORY);
}

// The check and the change go through one descriptor, so they act on the same file even if the
// path is replaced in between. Only the owner's execute bit is added: 0644 becomes 0744.
Status allowOwnerExecute(std::string_view path) {
    if (hasNul(path)) return fail(fileError("chmod", path, EINVAL));
    const int fd = ::open(str(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(fileError("chmod", path, errno));
    struct stat st {};
    int error = ::fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(st.st_mode)) error = EINVAL;
    if (error == 0 && ::fchmod(fd, (st.st_mode & 07777) | S_IXUSR) != 0) error = errno;
    ::close(fd);
    if (error != 0) return fail(fileError("chmod", path, error));
    return {};
}

Status removeAll(std::string_view path) {
    if (hasNul(path)) return fail(fileError("unlinkat", path, EINVAL));
    return removeTree(str(path));
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    // Without this check a self-move would close the descriptor and keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closes without flushing and drops any error; a caller that must know of a failure calls close()
// first.
File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

// Follows links and does not check the kind of file; `mode` matters only when the open creates it.
Result<File> File::create(std::string_view path, unsigned mode, Create how) {
    if (hasNul(path)) return fail(fileError("open", path, EINVAL));
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    switch (how) {
        case Create::Truncate: flags |= O_TRUNC; break;
        case Create::Exclusive: flags |= O_EXCL; break;
        case Create::Append: flags |= O_APPEND; break;
    }
    const int fd = ::open(str(path).c_str(), flags, static_cast<mode_t>(mode));
    if (fd < 0) return fail(fileError("open", path, errno));
    File file;
    file.path_ = str(path);
    file.fd_ = fd;
    return file;
}

// Accepts only a regular file with a single name: through a second hard link, writes would change
// a file known under another path. The check uses the open descriptor, and a refusal leaves the
// contents as they were.
Result<File> File::createRegular(std::string_view path, unsigned mode, Create how) {
    if (hasNul(path)) return fail(fileError("open", path, EINVAL));
    // O_NONBLOCK: a FIFO without a reader fails the open (ENXIO) instead of
    // waiting for one. The truncation waits for the check below.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (how == Create::Exclusive) flags |= O_EXCL;
    if (how == Create::Append) flags |= O_APPEND;
    const int fd = ::open(str(path).c_str(), flags, static_cast<mode_t>(mode));
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return fail(notRegularFile(path));
        return fail(fileError("open", path, errno));
    }
    File file;
    file.path_ = str(path);
    file.fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(fileError("stat", path, errno));
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return fail(notRegularFile(path));
    if (how == Create::Truncate && ::ftruncate(fd, 0) != 0) return fail(fileError("truncate", path, errno));
    return file;
}

Result<File> File::openForReading(std::string_view path, unsigned long flags) {
    if (hasNul(path)) return fail(fileError("open", path, EINVAL));
    const int fd = ::open(str(path).c_str(), O_RDONLY | O_CLOEXEC | static_cast<int>(flags));
    if (fd < 0) return fail(fileError("open", path, errno));
    File file;
    file.path_ = str(path);
    file.fd_ = fd;
    return file;
}

Result<File> File::openRead(std::string_view path) { return openForReading(path, 0); }

Result<File> File::openRegular(std::string_view path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer that never comes. A regular file ignores the flag.
    auto file = openForReading(path, O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!file) {
        // ELOOP is how O_NOFOLLOW reports a link as the last part of the path.
        if (file.error().systemCode() == ELOOP) return fail(notRegularFile(path));
        return file;
    }
    struct stat st {};
    if (::fstat(file->fd_, &st) != 0) return fail(fileError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return fail(notRegularFile(path));
    return file;
}

// write may take fewer bytes than asked: if 4096 of 10000 go out, the loop goes on with the other
// 5904.
Status File::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fileError("write", path_, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// One successful pread is enough: the count may be less than `size`, and for a non-zero `size` 0
// means the offset is at or past the end.
Result<std::size_t> File::readAt(std::uint64_t offset, char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(fileError("read", path_, errno));
    }
}

Result<std::uint64_t> File::size() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(fileError("stat", path_, errno));
    return static_cast<std::uint64_t>(st.st_size);
}

Status File::sync() {
    if (::fsync(fd_) != 0) return fail(fileError("sync", path_, errno));
    return {};
}

// A failed flush returns with the descriptor still open, for the destructor or another close() to
// end. On a File already closed this succeeds and does nothing.
Status File::close(Durability durability) {
    if (durability == Durability::Flush && fd_ >= 0) {
        if (auto synced = sync(); !synced) return synced;
    }
    // A Deferred file's writeback starts now, without waiting for it:
    // flushDeferred then mostly waits for writes already under way.
    if (durability == Durability::Deferred && fd_ >= 0) startWriteback(fd_);
    // Given up before the call, so that a failing ::close cannot lead to a second one on a number
    // the system may have reused.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return fail(fileError("close", path_, errno));
    return {};
}

bool File::isOpen() const noexcept { return fd_ >= 0; }

}  // namespace ulmor::platform
