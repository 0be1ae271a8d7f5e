/*
 * Loads winhttp.dll at run time and resolves the functions needed from it into one table.
 * loadLibrary does the work on its first call and reports success or failure; library gives direct
 * access to the same table afterwards.
 */
#include "platform/win32/winhttp_library.h"

#include "platform/system_error.h"

namespace ulmor::platform::winhttp {
namespace {

template <class Function>
bool lookUp(HMODULE module, const char* name, Function& function) {
    // Through void*: GCC warns about a cast between unrelated function types.
    void* const address = reinterpret_cast<void*>(::GetProcAddress(module, name));
    function = reinterpret_cast<Function>(address);  // NOLINT(bugprone-casting-through-void)
    return function != nullptr;
}

// Filled only once every function has been found, so a partial table is not published here.
Library loaded;

Result<const Library*> load() {
    Library lib;
    lib.module = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib.module == nullptr) return fail(fileError("load", "winhttp.dll", lastSystemError()));
    // The chain stops at the first name that is missing, so the error read below belongs to that
    // lookup.
    const bool found =
        lookUp(lib.module, "WinHttpCloseHandle", lib.WinHttpCloseHandle) &&
        lookUp(lib.module, "WinHttpConnect", lib.WinHttpConnect) &&
        lookUp(lib.module, "WinHttpCrackUrl", lib.WinHttpCrackUrl) &&
        lookUp(lib.module, "WinHttpGetIEProxyConfigForCurrentUser", lib.WinHttpGetIEProxyConfigForCurrentUser) &&
        lookUp(lib.module, "WinHttpOpen", lib.WinHttpOpen) &&
        lookUp(lib.module, "WinHttpOpenRequest", lib.WinHttpOpenRequest) &&
        lookUp(lib.module, "WinHttpQueryDataAvailable", lib.WinHttpQueryDataAvailable) &&
        lookUp(lib.module, "WinHttpQueryHeaders", lib.WinHttpQueryHeaders) &&
        lookUp(lib.module, "WinHttpReadData", lib.WinHttpReadData) &&
        lookUp(lib.module, "WinHttpReceiveResponse", lib.WinHttpReceiveResponse) &&
        lookUp(lib.module, "WinHttpSendRequest", lib.WinHttpSendRequest) &&
        lookUp(lib.module, "WinHttpSetOption", lib.WinHttpSetOption) &&
        lookUp(lib.module, "WinHttpSetStatusCallback", lib.WinHttpSetStatusCallback) &&
        lookUp(lib.module, "WinHttpSetTimeouts", lib.WinHttpSetTimeouts);
    if (!found) return fail(fileError("load", "winhttp.dll", lastSystemError()));
    // Kept loaded for the rest of the run.
    loaded = lib;
    return &loaded;
}

}  // namespace

Result<const Library*> loadLibrary() {
    // A static local is initialized once even when threads race for it. A failure is remembered as
    // well: later calls return the same error without another attempt.
    static const Result<const Library*> once = load();
    return once;
}

// Does not load anything itself, so loadLibrary must have succeeded before the functions in the
// table are called.
const Library& library() noexcept { return loaded; }

}  // namespace ulmor::platform::winhttp
