/*
 * Carries out path operations and open-file I/O on Win32, turning failed calls into error values
 * built from the last system error. That code must be read before another system call can replace
 * it, which sets the order of several steps below. A File owns one handle: the static open
 * functions hand it over, moves transfer it and the destructor closes it. Two openers,
 * createRegular and openRegular, open first and then inspect the handle through regularFileLinks,
 * so the check concerns the very file that is used rather than whatever the path names a moment
 * later.
 */
#include "platform/fs.h"

#include <utility>
#include <vector>

#include "platform/system_error.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

namespace {

using win32::filePath;

std::string str(std::string_view s) { return std::string(s); }

Error notRegularFile(std::string_view path) { return Error("open " + str(path) + ": not a regular file"); }

Error lastFileError(std::string_view op, std::string_view path) { return fileError(op, path, lastSystemError()); }

// The number of names of a plain file on a disk, opened with
// FILE_FLAG_OPEN_REPARSE_POINT; a link, folder or device is refused.
Result<DWORD> regularFileLinks(HANDLE handle, std::string_view path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return fail(lastFileError("stat", path));
    constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((info.dwFileAttributes & kNotRegular) != 0 || ::GetFileType(handle) != FILE_TYPE_DISK) {
        return fail(notRegularFile(path));
    }
    return info.nNumberOfLinks;
}

bool isDirectory(std::string_view path) {
    const DWORD attributes = ::GetFileAttributesW(filePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Status removeTree(const std::string& path) {
    const std::wstring wpath = filePath(path);
    const DWORD attributes = ::GetFileAttributesW(wpath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const long code = lastSystemError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
        return fail(fileError("remove", path, code));
    }
    // DeleteFileW and RemoveDirectoryW refuse a read-only entry, so the bit is cleared first; if
    // that fails, the removal below reports it.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        (void)::SetFileAttributesW(wpath.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!directory) {
        if (!::DeleteFileW(wpath.c_str())) return fail(lastFileError("remove", path));
        return {};
    }
    // A junction or directory link goes as the link itself; its target
    // (the shared data folder) is never entered.
    if (!link) {
        // The names are collected and the search closed before anything is removed, since an open
        // search handle would keep the folder from going away.
        std::vector<std::string> children;
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW(filePath(path + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring_view name = found.cFileName;
                if (name != L"." && name != L"..")
                    children.push_back(std::string(path).append("\\").append(win32::narrow(name)));
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        Status firstFailure;
        for (const std::string& child : children) {
            // Status is true on success, so firstFailure still being true means nothing has failed
            // yet. Later children are tried even after a failure, and the first error is the one
            // reported.
            if (auto removed = removeTree(child); !removed && firstFailure) firstFailure = removed;
        }
        if (!firstFailure) return firstFailure;
    }
    if (!::RemoveDirectoryW(wpath.c_str())) return fail(lastFileError("remove", path));
    return {};
}

}  // namespace

Result<std::string> absolutePath(std::string_view path) {
    const std::wstring wpath = win32::wide(path.empty() ? std::string_view(".") : path);
    // A null character inside the text would end the path early at c_str() and resolve a different
    // one.
    if (wpath.find(L'\0') != std::wstring::npos) return fail(fileError("abs", path, ERROR_INVALID_NAME));
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(wpath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return fail(lastFileError("abs", path));
        // On success n leaves out the terminator; when the buffer is too small it is the needed
        // size with it. A result of 300 characters gives 301 against 260, then 300 against 301,
        // and is cut to 300.
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    return cleanPath(win32::narrow(full));
}

// Attributes are read without following links, so a junction reports both flags. The error carries
// only the system's reason, without operation or path.
Result<LinkAttributes> linkAttributes(std::string_view path) {
    const DWORD attributes = ::GetFileAttributesW(filePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(systemError(lastSystemError()));
    return LinkAttributes{(attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

// A link whose target is gone still passes, because the attributes are those of the link itself.
Status lookup(std::string_view path) {
    if (::GetFileAttributesW(filePath(path).c_str()) == INVALID_FILE_ATTRIBUTES)
        return fail(lastFileError("stat", path));
    return {};
}

Status createDirectory(std::string_view path, unsigned) {
    // Access rights come from the parent folder; the bits have no effect here.
    if (!::CreateDirectoryW(filePath(path).c_str(), nullptr)) return fail(lastFileError("mkdir", path));
    return {};
}

Status createDirectories(std::string_view path, unsigned mode) {
    const DWORD attributes = ::GetFileAttributesW(filePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        // Something else stands there: the creation's own error tells what.
        if (!::CreateDirectoryW(filePath(path).c_str(), nullptr)) return fail(lastFileError("mkdir", path));
        return {};
    }
    const std::string parent = parentPath(path);
    // Missing parents are made from the top down; the recursion stops at a path that is its own
    // parent, at "." or at an empty parent.
    if (parent != path && parent != "." && !parent.empty()) {
        if (auto made = createDirectories(parent, mode); !made) return made;
    }
    if (!::CreateDirectoryW(filePath(path).c_str(), nullptr)) {
        // The code is saved first because isDirectory makes a system call of its own that may
        // replace it.
        const long code = lastSystemError();
        if (isDirectory(path)) return {};  // made meanwhile, or a volume root
        return fail(fileError("mkdir", path, code));
    }
    return {};
}

Status rename(std::string_view from, std::string_view to) {
    // MOVEFILE_REPLACE_EXISTING replaces a file; an existing folder at the
    // destination makes the move fail. Write-through: a release that is
    // recorded after its moves must not lose them in a power cut.
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (!::MoveFileExW(filePath(from).c_str(), filePath(to).c_str(), kFlags)) {
        return fail(lastFileError("rename", str(from) + " " + str(to)));
    }
    return {};
}

// Nothing is left to do here, as File::close flushes each file whose durability is not None.
Status flushDeferred(std::string_view) { return {}; }

Status flushFolderEntries(std::string_view) { return {}; }

Status allowOwnerExecute(std::string_view) { return {}; }

Status removeAll(std::string_view path) { return removeTree(str(path)); }

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

// The handle held so far is closed before the new one is taken; the self check keeps a self-move
// from closing the handle it then keeps.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

File::~File() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

Result<File> File::create(std::string_view path, unsigned mode, Create how) {
    // Without the owner-write bit the file is read-only; nothing else of the
    // bits applies on Windows.
    const DWORD attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    DWORD disposition = CREATE_ALWAYS;
    if (how == Create::Exclusive) disposition = CREATE_NEW;
    if (how == Create::Append) disposition = OPEN_ALWAYS;
    // Deletion is not shared, so the file cannot be renamed or removed while this handle is open.
    const HANDLE handle = ::CreateFileW(filePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(lastFileError("open", path));
    // OPEN_ALWAYS leaves the position at the start. It is moved to the end once, here, and not
    // before each write.
    if (how == Create::Append && !::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END)) {
        const auto error = lastFileError("open", path);
        ::CloseHandle(handle);
        return fail(error);
    }
    File file;
    file.path_ = str(path);
    file.handle_ = handle;
    return file;
}

Result<File> File::createRegular(std::string_view path, unsigned mode, Create how) {
    const DWORD attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    // Opened, never truncated, before the check: FILE_FLAG_OPEN_REPARSE_POINT
    // opens a link itself, which the check then refuses.
    const DWORD disposition = how == Create::Exclusive ? CREATE_NEW : OPEN_ALWAYS;
    const HANDLE handle = ::CreateFileW(filePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, disposition, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder, or a junction to one, cannot be opened for writing.
        if (isDirectory(path)) return fail(notRegularFile(path));
        return fail(lastFileError("open", path));
    }
    // From here on File owns the handle, so each refusal below closes it on return.
    File file;
    file.path_ = str(path);
    file.handle_ = handle;
    // A second name would let the write reach a file outside the folder.
    auto links = regularFileLinks(handle, path);
    if (!links) return fail(links.error());
    // A file just created has one name; one with a hard link elsewhere has at least two and is
    // refused with its content untouched.
    if (*links != 1) return fail(notRegularFile(path));
    // The position is still 0 after opening, so setting the end there empties the file.
    if (how == Create::Truncate && !::SetEndOfFile(handle)) return fail(lastFileError("truncate", path));
    if (how == Create::Append && !::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END)) {
        return fail(lastFileError("open", path));
    }
    return file;
}

Result<File> File::openForReading(std::string_view path, unsigned long flags) {
    const HANDLE handle = ::CreateFileW(filePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(lastFileError("open", path));
    File file;
    file.path_ = str(path);
    file.handle_ = handle;
    return file;
}

Result<File> File::openRead(std::string_view path) { return openForReading(path, 0); }

Result<File> File::openRegular(std::string_view path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the check
    // below then refuses, instead of whatever it points to.
    auto file = openForReading(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!file) return file;
    // The count is not looked at: unlike createRegular, reading accepts a file with more than one
    // name.
    if (auto links = regularFileLinks(file->handle_, path); !links) return fail(links.error());
    return file;
}

Status File::write(std::string_view data) {
    while (!data.empty()) {
        // WriteFile counts in a DWORD, so large data goes in pieces of at most 1 GiB; 2.5 GiB
        // takes at least three calls.
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(handle_, data.data(), chunk, &written, nullptr)) return fail(lastFileError("write", path_));
        // A success that wrote nothing would otherwise repeat this loop forever.
        if (written == 0) return fail(fileError("write", path_, ERROR_WRITE_FAULT));
        data.remove_prefix(written);
    }
    return {};
}

// Reads once, at most 1 GiB, and may return fewer bytes than asked, so a caller needing them all
// must loop until 0 marks the end.
Result<std::size_t> File::readAt(std::uint64_t offset, char* data, std::size_t size) {
    OVERLAPPED at{};
    // The offset is split into two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD read = 0;
    if (!::ReadFile(handle_, data, chunk, &read, &at)) {
        const long code = lastSystemError();
        // With an explicit offset, reading at or past the end is reported as an error; here it
        // becomes a count of 0.
        if (code == ERROR_HANDLE_EOF) return std::size_t{0};
        return fail(fileError("read", path_, code));
    }
    return static_cast<std::size_t>(read);
}

Result<std::uint64_t> File::size() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_, &size)) return fail(lastFileError("stat", path_));
    return static_cast<std::uint64_t>(size.QuadPart);
}

Status File::sync() {
    // FlushFileBuffers needs write access, so this fails on a file opened for reading.
    if (!::FlushFileBuffers(handle_)) return fail(lastFileError("sync", path_));
    return {};
}

Status File::close(Durability durability) {
    // Windows has no cheap flush of a whole volume (that needs an
    // administrator), so deferred writes are flushed file by file.
    if (durability != Durability::None && handle_ != INVALID_HANDLE_VALUE) {
        if (auto synced = sync(); !synced) return synced;
    }
    // The member is cleared before closing, so neither a second close nor the destructor touches
    // the handle again, even if CloseHandle fails. With Durability::None or any other value,
    // closing a File that is not open succeeds.
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle)) return fail(lastFileError("close", path_));
    return {};
}

bool File::isOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

}  // namespace ulmor::platform
