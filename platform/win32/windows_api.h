// The one place that includes <windows.h>, with the conversions every
// Win32 call needs: UTF-8 to UTF-16, the extended-length path form, and the
// RAII owner for kernel handles.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/unique_handle.h"

namespace ulmor::platform::win32 {

[[nodiscard]] std::wstring wide(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// The path as a Win32 file API takes it: UTF-16, and for an absolute path
// too long for the classic limit the extended-length form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), which only takes clean backslashed paths.
[[nodiscard]] std::wstring filePath(std::string_view utf8);

// A function of a loaded module, looked up by name; null when it has none.
template <class Fn>
[[nodiscard]] Fn moduleFunction(HMODULE module, const char* name) {
    // Through void*: GCC warns about a direct cast between the two function
    // types, and the address is the named function's.
    void* const address = reinterpret_cast<void*>(::GetProcAddress(module, name));
    return reinterpret_cast<Fn>(address);  // NOLINT(bugprone-casting-through-void)
}

// Whether this process may use paths beyond MAX_PATH without the
// extended-length form: the system setting and the manifest together.
// Systems that predate the setting (and Wine) answer no.
[[nodiscard]] bool longPathsEnabled();

// Where long paths are off, a path the system must take in the classic form
// (a program to start, its working folder, a junction's target) has to stay
// below MAX_PATH, its terminating NUL included.
[[nodiscard]] bool fitsClassicForm(std::wstring_view path);

struct KernelHandleTraits {
    using Value = HANDLE;
    static Value invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool close(Value value) noexcept { return ::CloseHandle(value) != 0; }
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

}  // namespace ulmor::platform::win32
