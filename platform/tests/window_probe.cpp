// Plays the player in front of the launcher's windows, for the end-to-end
// tests under Wine and Xvfb.
//
//   window_probe box WAIT_MS SCREENSHOT.bmp
//
// The error box: waits for it and reports what it shows on standard output,
// one line each: "text <the box's message>" (line breaks as \n), "icon
// shown" or "icon none", "foreground yes|no", "retry shown|none", "buttons
// <their texts, "|" between>", "screenshot saved" or "screenshot failed",
// then "open". The probe then waits for a line on standard input ("ok",
// "retry", "cancel", "yes" or "no") before it presses that button, so the
// test can look at the world while the box is still open. Exit status 0 once
// the button was pressed, 1 when no box appeared in time.
//
//   window_probe progress
//
// The progress window, by commands on standard input, one answer line each:
//   find            "yes" or "no": is the window on the screen now
//   wait MS         "found" or "none": waits up to MS for it
//   gone MS         "gone" or "present": waits up to MS for it to go
//   texts           "failure=..<TAB>details=..<TAB>heading=..<TAB>status=..<TAB>bar=N<TAB>
//                   marquee=yes|no<TAB>retry=shown|hidden<TAB>play=..(empty:
//                   hidden)<TAB>button=..<TAB>size=WxH<TAB>at=X,Y<TAB>foreground=yes|no<TAB>
//                   caption=.."
//   shot PATH       "saved" or "failed": a picture of the window
//   esc             "sent": the Esc key, to the focused Cancel button
//   press retry|close|play  "pressed": clicks the button
//   box MS          "box" or "none": waits up to MS for an error box
//   steal           "stolen" or "kept": shows a window of the probe's own and
//                   makes it the foreground window, as another program would
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kCaption[] = L"Ulmor Launcher";
constexpr int kMessageControlId = 0xFFFF;
constexpr wchar_t kProgressClass[] = L"UlmorProgressWindow";
// The progress window's controls, as the launcher numbers them.
constexpr int kHeadingId = 101;
constexpr int kBarId = 102;
constexpr int kStatusId = 103;
constexpr int kFailureId = 104;
constexpr int kPlayId = 105;
constexpr int kDetailsId = 106;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A text that grows between the length and the read would come cut at the
// old length ("Ulmor 1.4.0 could not be inst"): it is read again until it
// fits.
std::wstring windowText(HWND window) {
    for (;;) {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 2, L'\0');
        const int n = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
        if (n + 1 >= static_cast<int>(text.size())) continue;
        text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        return text;
    }
}

HWND visible(const wchar_t* cls, const wchar_t* caption) {
    HWND window = FindWindowW(cls, caption);
    return window && IsWindowVisible(window) ? window : nullptr;
}

HWND waitFor(const wchar_t* cls, const wchar_t* caption, DWORD waitMs) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        if (HWND window = visible(cls, caption)) return window;
        if (GetTickCount64() >= deadline) return nullptr;
        Sleep(50);
    }
}

struct IconSearch {
    HICON shown = nullptr;
};

// The box's icon is a static control in icon mode; which control id it
// has differs between Windows and Wine, so look at every child.
BOOL CALLBACK findIcon(HWND child, LPARAM param) {
    wchar_t cls[16] = {};
    GetClassNameW(child, cls, 16);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child)) {
        auto* search = reinterpret_cast<IconSearch*>(param);
        search->shown = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        if (search->shown) return FALSE;
    }
    return TRUE;
}

const char* iconKind(HWND box) {
    IconSearch search;
    EnumChildWindows(box, findIcon, reinterpret_cast<LPARAM>(&search));
    // Which icon it is the picture shows: the box's process loaded it, and
    // under Wine neither its handle nor its drawing matches our own copy.
    return search.shown ? "shown" : "none";
}

// The box as it stands on the screen, as a 24-bit bottom-up BMP file.
bool saveScreenshot(HWND box, const std::wstring& path) {
    RECT r{};
    if (!GetWindowRect(box, &r)) return false;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (rows != height) return false;

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    return static_cast<bool>(out);
}

// A text's line breaks as "\n", so that it stays one line of the report.
std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\r') continue;
        line += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return line;
}

int probeBox(DWORD waitMs, const wchar_t* screenshot) {
    HWND box = waitFor(kDialogClass, kCaption, waitMs);
    if (!box) {
        std::puts("no box");
        return 1;
    }
    const HWND message = GetDlgItem(box, kMessageControlId);
    std::printf("text %s\n", message ? oneLine(utf8(windowText(message))).c_str() : "");
    std::printf("icon %s\n", iconKind(box));
    std::printf("foreground %s\n", GetForegroundWindow() == box ? "yes" : "no");
    std::printf("retry %s\n", GetDlgItem(box, IDRETRY) != nullptr ? "shown" : "none");
    std::string buttons;
    for (const int id : {IDOK, IDRETRY, IDYES, IDNO, IDCANCEL}) {
        const HWND button = GetDlgItem(box, id);
        if (button) buttons += (buttons.empty() ? "" : "|") + utf8(windowText(button));
    }
    std::printf("buttons %s\n", buttons.c_str());
    std::printf("screenshot %s\n", saveScreenshot(box, screenshot) ? "saved" : "failed");
    std::puts("open");
    std::fflush(stdout);

    char line[16] = {};
    (void)std::fgets(line, sizeof line, stdin);
    const std::string button(line);
    int id = IDOK;
    for (const auto& [name, pressed] :
         {std::pair{"retry", IDRETRY}, std::pair{"cancel", IDCANCEL}, std::pair{"yes", IDYES}, std::pair{"no", IDNO}}) {
        if (button.starts_with(name)) id = pressed;
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    return 0;
}

// Read in this order, one after the other: the window shows its failure
// label last, so a failure seen comes with the buttons it goes with.
std::string progressTexts(HWND window) {
    const auto text = [&](int id) { return utf8(windowText(GetDlgItem(window, id))); };
    const auto shown = [&](int id) { return IsWindowVisible(GetDlgItem(window, id)) != FALSE; };
    std::string line = "failure=" + (shown(kFailureId) ? text(kFailureId) : std::string());
    line += "\tdetails=" + (shown(kDetailsId) ? text(kDetailsId) : std::string());
    line += "\theading=" + text(kHeadingId);
    line += "\tstatus=" + text(kStatusId);
    const HWND bar = GetDlgItem(window, kBarId);
    line += "\tbar=" + std::to_string(SendMessageW(bar, PBM_GETPOS, 0, 0));
    line += std::string("\tmarquee=") + ((GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) != 0 ? "yes" : "no");
    line += std::string("\tretry=") + (shown(IDRETRY) ? "shown" : "hidden");
    line += "\tplay=" + (shown(kPlayId) ? text(kPlayId) : std::string());
    line += "\tbutton=" + text(IDCANCEL);
    RECT r{};
    GetWindowRect(window, &r);
    line += "\tsize=" + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
    line += "\tat=" + std::to_string(r.left) + "," + std::to_string(r.top);
    line += std::string("\tforeground=") + (GetForegroundWindow() == window ? "yes" : "no");
    line += "\tcaption=" + utf8(windowText(window));
    return line;
}

// One command of the progress mode; the answer line.
std::string progressCommand(const std::string& verb, const std::string& argument) {
    const auto ms = static_cast<DWORD>(std::strtoul(argument.c_str(), nullptr, 10));
    if (verb == "find") return visible(kProgressClass, nullptr) ? "yes" : "no";
    if (verb == "wait") return waitFor(kProgressClass, nullptr, ms) ? "found" : "none";
    if (verb == "box") return waitFor(kDialogClass, kCaption, ms) ? "box" : "none";
    if (verb == "steal") {
        static HWND other = CreateWindowExW(0, L"Static", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                            200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetForegroundWindow(other);
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        return GetForegroundWindow() == other ? "stolen" : "kept";
    }
    if (verb == "gone") {
        const ULONGLONG deadline = GetTickCount64() + ms;
        while (visible(kProgressClass, nullptr)) {
            if (GetTickCount64() >= deadline) return "present";
            Sleep(20);
        }
        return "gone";
    }
    HWND window = visible(kProgressClass, nullptr);
    if (!window) return "no window";
    if (verb == "texts") return progressTexts(window);
    if (verb == "shot") {
        const int n = MultiByteToWideChar(CP_UTF8, 0, argument.c_str(), -1, nullptr, 0);
        std::wstring path(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, argument.c_str(), -1, path.data(), n);
        path.resize(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
        return saveScreenshot(window, path) ? "saved" : "failed";
    }
    if (verb == "esc") {
        // Through the window's message queue, as a key press arrives.
        const HWND cancel = GetDlgItem(window, IDCANCEL);
        PostMessageW(cancel, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageW(cancel, WM_KEYUP, VK_ESCAPE, 0xC0000001);
        return "sent";
    }
    if (verb == "press") {
        const int id = argument == "retry" ? IDRETRY : argument == "play" ? kPlayId : IDCANCEL;
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
        return "pressed";
    }
    return "unknown command";
}

int probeProgress() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        if (verb == "quit") break;
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        std::printf("%s\n", progressCommand(verb, argument).c_str());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && lstrcmpW(argv[1], L"box") == 0) {
        return probeBox(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)), argv[3]);
    }
    if (argc == 2 && lstrcmpW(argv[1], L"progress") == 0) return probeProgress();
    std::fputs("usage: window_probe box WAIT_MS SCREENSHOT.bmp | window_probe progress\n", stderr);
    return 2;
}
