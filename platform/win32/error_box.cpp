#include "platform/error_box.h"

#include "platform/win32/window_station.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

BoxAnswer showErrorBox(std::string_view caption, std::string_view text, bool offerRetry) noexcept {
    // Looked up by name from system32 when needed. The .exe imports user32
    // only late, for libgcrypt's entropy gatherer, so it may already be
    // loaded; either way it is a Known DLL and always comes from system32.
    const HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == nullptr) return BoxAnswer::Close;
    using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    const auto messageBox = win32::moduleFunction<MessageBoxFn>(user32, "MessageBoxW");
    int answer = 0;
    if (messageBox != nullptr && win32::windowStationVisible(user32)) {
        const std::wstring wtext = win32::wide(text);
        const std::wstring wcaption = win32::wide(caption);
        // The player just started the launcher: the box may take the foreground.
        const UINT buttons = offerRetry ? MB_RETRYCANCEL : MB_OK;
        answer = messageBox(nullptr, wtext.c_str(), wcaption.c_str(), buttons | MB_ICONERROR | MB_SETFOREGROUND);
    }
    ::FreeLibrary(user32);
    return answer == IDRETRY ? BoxAnswer::Retry : BoxAnswer::Close;
}

}  // namespace ulmor::platform
