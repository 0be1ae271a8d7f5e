#include "platform/error_box.h"

#include <cstdint>

#include "platform/win32/window_station.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

namespace {

using SetDlgItemTextFn = BOOL(WINAPI*)(HWND, int, LPCWSTR);

// A message box has no buttons of our naming: a hook on the thread renames
// Yes and No as the box is about to show. One box at a time per thread.
thread_local SetDlgItemTextFn tRenameButton = nullptr;

// 0 lets the box go on; the thread has no other hook to hand on to.
LRESULT CALLBACK nameRepairButtons(int code, WPARAM wParam, LPARAM /*details*/) {
    if (code == HCBT_ACTIVATE && tRenameButton != nullptr) {
        const auto box = reinterpret_cast<HWND>(wParam);
        (void)tRenameButton(box, IDYES, L"&Repair");
        (void)tRenameButton(box, IDNO, L"&Close");
    }
    return 0;
}

enum class Buttons : std::uint8_t { Ok, RetryCancel, RepairClose };

// The box's answer, or 0 when none could be shown.
int showBox(std::string_view caption, std::string_view text, Buttons buttons) noexcept {
    // Looked up by name from system32 when needed. The .exe imports user32
    // only late, for libgcrypt's entropy gatherer, so it may already be
    // loaded; either way it is a Known DLL and always comes from system32.
    const HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == nullptr) return 0;
    using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    using SetHookFn = HHOOK(WINAPI*)(int, HOOKPROC, HINSTANCE, DWORD);
    using UnhookFn = BOOL(WINAPI*)(HHOOK);
    const auto messageBox = win32::moduleFunction<MessageBoxFn>(user32, "MessageBoxW");
    int answer = 0;
    if (messageBox != nullptr && win32::windowStationVisible(user32)) {
        const std::wstring wtext = win32::wide(text);
        const std::wstring wcaption = win32::wide(caption);
        HHOOK hook = nullptr;
        const auto unhook = win32::moduleFunction<UnhookFn>(user32, "UnhookWindowsHookEx");
        if (buttons == Buttons::RepairClose) {
            tRenameButton = win32::moduleFunction<SetDlgItemTextFn>(user32, "SetDlgItemTextW");
            const auto setHook = win32::moduleFunction<SetHookFn>(user32, "SetWindowsHookExW");
            if (setHook != nullptr && unhook != nullptr && tRenameButton != nullptr) {
                hook = setHook(WH_CBT, nameRepairButtons, nullptr, ::GetCurrentThreadId());
            }
        }
        UINT type = MB_OK;
        if (buttons == Buttons::RetryCancel) type = MB_RETRYCANCEL;
        if (hook != nullptr) type = MB_YESNO;
        // The player just started the launcher: the box may take the foreground.
        answer = messageBox(nullptr, wtext.c_str(), wcaption.c_str(), type | MB_ICONERROR | MB_SETFOREGROUND);
        if (hook != nullptr) (void)unhook(hook);
        tRenameButton = nullptr;
        // Without the renamed buttons the box only says OK: no repair.
        if (hook == nullptr && buttons == Buttons::RepairClose) answer = IDNO;
    }
    ::FreeLibrary(user32);
    return answer;
}

}  // namespace

BoxAnswer showErrorBox(std::string_view caption, std::string_view text, bool offerRetry) noexcept {
    const int answer = showBox(caption, text, offerRetry ? Buttons::RetryCancel : Buttons::Ok);
    return answer == IDRETRY ? BoxAnswer::Retry : BoxAnswer::Close;
}

bool showRepairBox(std::string_view caption, std::string_view text) noexcept {
    return showBox(caption, text, Buttons::RepairClose) == IDYES;
}

}  // namespace ulmor::platform
