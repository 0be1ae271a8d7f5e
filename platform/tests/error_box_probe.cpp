// Plays the player in front of the launcher's error box, for the end-to-end
// test under Wine and Xvfb: waits for the box, reports what it shows, keeps a
// picture of it, and presses OK when told to.
//
//   error_box_probe WAIT_MS SCREENSHOT.bmp
//
// Standard output, one line each: "text <the box's message>", "icon shown" or
// "icon none", "screenshot saved" or "screenshot failed", then "open". The
// probe then waits for a line on standard input before it posts IDOK, so the
// test can look at the world while the box is still open. Exit status 0
// once OK was posted, 1 when no box appeared in time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kCaption[] = L"Ulmor Launcher";
constexpr int kMessageControlId = 0xFFFF;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring windowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    const int n = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return text;
}

HWND waitForBox(DWORD waitMs) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        if (HWND box = FindWindowW(kDialogClass, kCaption); box && IsWindowVisible(box)) return box;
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
bool saveScreenshot(HWND box, const wchar_t* path) {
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
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    return static_cast<bool>(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: error_box_probe WAIT_MS SCREENSHOT.bmp\n", stderr);
        return 2;
    }
    HWND box = waitForBox(static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)));
    if (!box) {
        std::puts("no box");
        return 1;
    }
    const HWND message = GetDlgItem(box, kMessageControlId);
    std::printf("text %s\n", message ? utf8(windowText(message)).c_str() : "");
    std::printf("icon %s\n", iconKind(box));
    std::printf("screenshot %s\n", saveScreenshot(box, argv[2]) ? "saved" : "failed");
    std::puts("open");
    std::fflush(stdout);

    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
}
