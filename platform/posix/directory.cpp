/*
 * Lists one folder, without descending, in the order readdir gives. Each entry's kind and
 * permission bits come from lstat on its full path, and one failing entry fails the whole listing
 * instead of leaving a gap.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/system_error.h"

namespace ulmor::platform {

namespace {

EntryKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

}  // namespace

Result<std::vector<DirectoryEntry>> listDirectory(std::string_view path) {
    const std::string dirPath(path);
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) return fail(fileError("opendir", path, errno));
    std::vector<DirectoryEntry> entries;
    Status failure;
    errno = 0;
    while (dirent* found = ::readdir(dir)) {
        const std::string_view name = found->d_name;
        if (name == "." || name == "..") continue;
        // lstat, not d_type: d_type may be unknown, and a link must be seen as one.
        struct stat st {};
        const std::string entryPath = dirPath + "/" + std::string(name);
        if (::lstat(entryPath.c_str(), &st) != 0) {
            failure = fail(fileError("lstat", entryPath, errno));
            break;
        }
        // 07777 keeps the permission, set-id and sticky bits and drops the file type: 0100644
        // becomes 0644.
        entries.push_back({std::string(name), kindOf(st.st_mode), static_cast<unsigned>(st.st_mode & 07777)});
        // The calls above may have set errno, and the check after the loop would take that for a
        // readdir failure.
        errno = 0;
    }
    // readdir signals its own failure only through errno.
    if (failure && errno != 0) failure = fail(fileError("readdir", path, errno));
    ::closedir(dir);
    if (!failure) return fail(failure.error());
    return entries;
}

}  // namespace ulmor::platform
