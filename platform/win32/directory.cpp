/*
 * Lists a folder's entries by walking a Win32 search and turning each found record into a name, a
 * kind and, for files and folders, Unix-style permission bits derived from the attributes and the
 * name.
 */
#include "platform/directory.h"

#include "platform/system_error.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

namespace {

bool endsWithExe(std::wstring_view name) {
    if (name.size() < 4) return false;
    const std::wstring_view ext = name.substr(name.size() - 4);
    // Setting bit 0x20 folds ASCII capitals to small letters: 'E' is 0x45 and becomes 0x65, so
    // .EXE matches too.
    return ext[0] == L'.' && (ext[1] | 0x20) == L'e' && (ext[2] | 0x20) == L'x' && (ext[3] | 0x20) == L'e';
}

DirectoryEntry entryOf(const WIN32_FIND_DATAW& found) {
    const DWORD attributes = found.dwFileAttributes;
    DirectoryEntry entry;
    entry.name = win32::narrow(found.cFileName);
    // Tested before the directory bit, because a junction carries both and must be listed as a
    // link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        entry.kind = EntryKind::Link;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        entry.kind = EntryKind::Directory;
        entry.mode = 0755;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        entry.kind = EntryKind::Other;
    } else {
        entry.kind = EntryKind::File;
        entry.mode = endsWithExe(found.cFileName) ? 0755 : 0644;
    }
    return entry;
}

}  // namespace

Result<std::vector<DirectoryEntry>> listDirectory(std::string_view path) {
    WIN32_FIND_DATAW found{};
    const std::string pattern = std::string(path) + "\\*";
    const HANDLE search = ::FindFirstFileExW(win32::filePath(pattern).c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return fail(fileError("opendir", path, lastSystemError()));
    std::vector<DirectoryEntry> entries;
    long code = ERROR_NO_MORE_FILES;
    for (;;) {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back(entryOf(found));
        if (!::FindNextFileW(search, &found)) {
            code = lastSystemError();
            break;
        }
    }
    ::FindClose(search);
    // FindNextFileW fails both at the end and on a real error; only ERROR_NO_MORE_FILES means the
    // list is complete, and a partial list is dropped.
    if (code != ERROR_NO_MORE_FILES) return fail(fileError("readdir", path, code));
    return entries;
}

}  // namespace ulmor::platform
