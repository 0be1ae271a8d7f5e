/*
 * Converts text between UTF-8 and UTF-16 and prepares paths for Win32 calls, choosing between the
 * classic and the extended-length form.
 */
#include "platform/win32/windows_api.h"

#include "base/path.h"
#include "base/utf8.h"

namespace ulmor::platform::win32 {

std::wstring wide(std::string_view utf8) {
    const std::u16string u16 = utf16FromUtf8(utf8);
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(std::wstring_view utf16) { return utf8FromUtf16(std::u16string(utf16.begin(), utf16.end())); }

std::wstring filePath(std::string_view utf8) {
    // CreateDirectoryW stops at MAX_PATH - 12; below that every call works.
    constexpr std::size_t kClassicLimit = 248;
    // Counts UTF-8 bytes, which are never fewer than the UTF-16 units, so non-ASCII paths switch
    // to the long form early rather than late.
    if (utf8.size() < kClassicLimit) return wide(utf8);
    const bool isDrivePath = utf8.size() >= 3 && windowsVolumeLength(utf8) == 2 && (utf8[2] == '\\' || utf8[2] == '/');
    const bool isUncPath = utf8.size() >= 2 && (utf8[0] == '\\' || utf8[0] == '/') &&
                           (utf8[1] == '\\' || utf8[1] == '/') && windowsVolumeLength(utf8) > 0;
    if (!isDrivePath && !isUncPath) return wide(utf8);  // relative or already a device path
    const std::string clean = cleanPath(utf8, PathStyle::Windows);
    // The two leading backslashes give way to the prefix: \\server\share\x becomes
    // \\?\UNC\server\share\x.
    if (isUncPath) return L"\\\\?\\UNC\\" + wide(std::string_view(clean).substr(2));
    return L"\\\\?\\" + wide(clean);
}

bool longPathsEnabled() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    using QueryFn = BOOLEAN(NTAPI*)();
    const auto query = moduleFunction<QueryFn>(ntdll, "RtlAreLongPathsEnabled");
    return query != nullptr && query() != 0;
}

// Strictly below MAX_PATH, 260, leaves 259 units plus the NUL.
bool fitsClassicForm(std::wstring_view path) { return path.size() < MAX_PATH || longPathsEnabled(); }

}  // namespace ulmor::platform::win32
