// File-system services at the level the launcher uses them. Paths are UTF-8
// texts in the native style; on Windows the layer adds the extended-length
// form itself when a path is too long for the classic APIs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/path.h"

namespace ulmor::platform {

#ifdef _WIN32
inline constexpr PathStyle kPathStyle = PathStyle::Windows;
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr PathStyle kPathStyle = PathStyle::Posix;
inline constexpr char kPathSeparator = '/';
#endif

[[nodiscard]] inline std::string joinPath(std::initializer_list<std::string_view> elements) {
    return ulmor::joinPath(elements, kPathStyle);
}
[[nodiscard]] inline std::string cleanPath(std::string_view path) { return ulmor::cleanPath(path, kPathStyle); }
[[nodiscard]] inline std::string parentPath(std::string_view path) { return ulmor::parentPath(path, kPathStyle); }

// The full path against the current working directory, cleaned; "" counts as ".".
[[nodiscard]] Result<std::string> absolutePath(std::string_view path);

// What the path itself is; a link is not followed. The error is the
// system's message alone, without the path.
struct LinkAttributes {
    bool directory = false;
    bool link = false;  // a symbolic link, junction or other reparse point
};
[[nodiscard]] Result<LinkAttributes> linkAttributes(std::string_view path);

// Success when anything exists under the path; else "stat PATH: message".
[[nodiscard]] Status lookup(std::string_view path);

// A folder and its missing ancestors; an existing folder is accepted.
// Failure: "mkdir PATH: message".
[[nodiscard]] Status createDirectories(std::string_view path, unsigned mode = 0700);

// Exactly one new folder; fails when anything exists under the name.
[[nodiscard]] Status createDirectory(std::string_view path, unsigned mode = 0700);

// The whole file. Failure: "open PATH: message" or "read PATH: message".
[[nodiscard]] Result<std::string> readFile(std::string_view path);

// When written data must be on the disk.
enum class Durability {
    None,
    Flush,     // before the close returns
    Deferred,  // once flushDeferred() returns for a folder that holds it; a
               // tree about to be published by a rename is written this way
};

// Creates or truncates the file, writes all bytes and closes it with the
// given durability.
[[nodiscard]] Status writeFile(std::string_view path, std::string_view data, unsigned mode,
                               Durability durability = Durability::None);

// Like writeFile, but a file already under the path is deleted first, so the
// new one has exactly `mode` and nothing of the old one (its mode, other
// names of it) carries over. A folder under the path fails the open.
[[nodiscard]] Status replaceFile(std::string_view path, std::string_view data, unsigned mode,
                                 Durability durability = Durability::None);

// Makes every file and folder below `path` durable (links not followed):
// the tree that Durability::Deferred writes made, before a rename publishes
// it. Nothing else on the file system is waited for, so another program's
// writes never slow it. POSIX: each Deferred file's writeback began as it
// was closed; the files are flushed several at once, then the folders.
// Windows: nothing left to do, each such file was flushed before it closed,
// and renames write through. Failure: "sync PATH: message".
[[nodiscard]] Status flushDeferred(std::string_view path);

// The names in the folder on the disk, after a rename into it. POSIX: the
// folder is flushed; Windows: nothing, renames write through.
[[nodiscard]] Status flushFolderEntries(std::string_view folder);

// Lets the owner run a regular file the launcher wrote itself, opened as
// itself: a link or special file is refused, never followed or waited on.
// POSIX: the owner's execute bit is added. Windows: nothing, any file may
// be run there. Failure: "chmod PATH: message".
[[nodiscard]] Status allowOwnerExecute(std::string_view path);

// One rename; replaces an existing file, never an existing folder. On
// Windows it returns once the move is on the disk.
// Failure: "rename FROM TO: message".
[[nodiscard]] Status rename(std::string_view from, std::string_view to);

// Deletes the path and, for a real folder, everything inside it. Links
// (symbolic links, junctions) are removed as links and never descended into.
// A missing path is success.
[[nodiscard]] Status removeAll(std::string_view path);

// rename and removeAll as the install transaction uses them: a failure
// while another program holds a file inside open (a virus scanner that
// checks what was just written) is tried again for a while
// (platform/retry.h) before the last error is returned.
[[nodiscard]] Status renameRetrying(std::string_view from, std::string_view to);
[[nodiscard]] Status removeAllRetrying(std::string_view path);

// An open file. Closing through close() reports the result; the destructor
// closes quietly.
class File {
public:
    enum class Create { Truncate, Exclusive, Append };

    // Write-only; Truncate creates or truncates, Exclusive fails when
    // anything exists under the name, Append creates or keeps the content
    // and writes after it. Failure: "open PATH: message".
    [[nodiscard]] static Result<File> create(std::string_view path, unsigned mode, Create how);
    // Like create(), for files the launcher keeps, where a planted link or
    // special file must not redirect or stall a write: a link at the path
    // (symbolic link, junction, other reparse point) is not followed, and
    // anything but a regular file of one name (a folder, a FIFO, a device, a
    // file with other hard links) is refused without blocking or truncating,
    // as "open PATH: not a regular file".
    [[nodiscard]] static Result<File> createRegular(std::string_view path, unsigned mode, Create how);
    // Read-only with random access. Failure: "open PATH: message".
    [[nodiscard]] static Result<File> openRead(std::string_view path);
    // Read-only, for files the launcher keeps or installed itself, where a
    // planted link or special file must not redirect or stall it: a link at
    // the path (symbolic link, junction, other reparse point) is not
    // followed, and anything but a regular file (a folder, a FIFO, a device)
    // is refused without blocking, as "open PATH: not a regular file".
    [[nodiscard]] static Result<File> openRegular(std::string_view path);

    File() noexcept = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Writes every byte. Failure: "write PATH: message".
    [[nodiscard]] Status write(std::string_view data);
    // Reads up to `size` bytes at `offset`; 0 only at the end of the file.
    [[nodiscard]] Result<std::size_t> readAt(std::uint64_t offset, char* data, std::size_t size);
    [[nodiscard]] Result<std::uint64_t> size();
    // Data and metadata to the disk.
    [[nodiscard]] Status sync();
    [[nodiscard]] Status close(Durability durability = Durability::None);

    [[nodiscard]] bool isOpen() const noexcept;
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
    // Read-only, with the system's own open flags added.
    [[nodiscard]] static Result<File> openForReading(std::string_view path, unsigned long flags);

    std::string path_;
#ifdef _WIN32
    void* handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
    int fd_ = -1;
#endif
};

}  // namespace ulmor::platform
