#include "platform/progress_window.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/window_station.h"
#include "platform/win32/windows_api.h"

// The progress bar and the taskbar button; both need <windows.h> first.
#include <commctrl.h>
#include <shobjidl.h>

// user32, gdi32 and ole32 come through delay-load import libraries: they are
// loaded at the first call, once a window is wanted, and only from system32
// (the process searches nowhere else). comctl32 is no Known DLL, so it is
// loaded here by hand, from system32, as the manifest's version 6.

namespace ulmor::platform {

namespace {

constexpr wchar_t kWindowClass[] = L"UlmorProgressWindow";
constexpr UINT kRefresh = WM_APP + 1;  // the state changed: show it
constexpr UINT kClose = WM_APP + 2;    // the owner is done with the window
constexpr int kHeadingId = 101;
constexpr int kBarId = 102;
constexpr int kStatusId = 103;
constexpr int kFailureId = 104;
constexpr int kPlayId = 105;
constexpr int kDetailsId = 106;
constexpr int kBarRange = 1000;
constexpr wchar_t kCancelling[] = L"Cancelling\u2026";

}  // namespace

// Shared by the installing thread (which writes what to show) and the
// window thread (which shows it); everything under the mutex but the window
// handle, which is set before open() returns and never changes.
struct ProgressWindow::State {
    std::mutex mutex;
    std::wstring title;
    std::wstring heading;
    std::wstring status;
    std::wstring failure;  // not empty: the window shows it with Retry and Close
    std::wstring details;  // beneath the failure: the exact error
    std::wstring play;     // with a failure: the third button's label, when not empty
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    ProgressWindow::Bar bar = ProgressWindow::Bar::Normal;
    bool cancellable = true;
    std::wstring shutdownReason;  // not empty: Windows is asked not to end the session now
    std::stop_source cancel;
    std::optional<Choice> choice;
    bool gone = false;  // the window no longer exists
    std::condition_variable chosen;

    HWND window = nullptr;
    std::thread thread;

    void refresh() const { (void)::PostMessageW(window, kRefresh, 0, 0); }
    void choose(Choice answer) {
        const std::lock_guard lock(mutex);
        if (!failure.empty() && !choice) choice = answer;
        chosen.notify_all();
    }
};

namespace {

// Functions that older systems lack, looked up rather than imported.
struct OptionalUser32 {
    using SetThreadDpiContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    using SystemParametersForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    using AdjustRectForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

    using ShutdownBlockReasonCreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
    using ShutdownBlockReasonDestroyFn = BOOL(WINAPI*)(HWND);

    SetThreadDpiContextFn setThreadDpiContext = nullptr;
    GetDpiForWindowFn dpiForWindow = nullptr;
    SystemParametersForDpiFn systemParametersForDpi = nullptr;
    AdjustRectForDpiFn adjustRectForDpi = nullptr;
    ShutdownBlockReasonCreateFn blockShutdown = nullptr;
    ShutdownBlockReasonDestroyFn allowShutdown = nullptr;

    explicit OptionalUser32(HMODULE user32)
        : setThreadDpiContext(win32::moduleFunction<SetThreadDpiContextFn>(user32, "SetThreadDpiAwarenessContext")),
          dpiForWindow(win32::moduleFunction<GetDpiForWindowFn>(user32, "GetDpiForWindow")),
          systemParametersForDpi(win32::moduleFunction<SystemParametersForDpiFn>(user32, "SystemParametersInfoForDpi")),
          adjustRectForDpi(win32::moduleFunction<AdjustRectForDpiFn>(user32, "AdjustWindowRectExForDpi")),
          blockShutdown(win32::moduleFunction<ShutdownBlockReasonCreateFn>(user32, "ShutdownBlockReasonCreate")),
          allowShutdown(win32::moduleFunction<ShutdownBlockReasonDestroyFn>(user32, "ShutdownBlockReasonDestroy")) {}
};

// The progress bar's window class, from comctl32 version 6 in system32.
bool loadCommonControls() {
    const HMODULE comctl32 = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (comctl32 == nullptr) return false;
    using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto init = win32::moduleFunction<InitFn>(comctl32, "InitCommonControlsEx");
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    return init != nullptr && init(&classes) != 0;
}

// What only the window thread touches: the controls, the font, the taskbar.
class Ui {
public:
    Ui(ProgressWindow::State& state, const OptionalUser32& user32) : state_(state), user32_(user32) {}
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;
    ~Ui();

    [[nodiscard]] bool create();
    void firstShow();
    [[nodiscard]] std::optional<LRESULT> handle(UINT message, WPARAM wParam, LPARAM lParam);
    [[nodiscard]] HWND window() const noexcept { return window_; }

private:
    [[nodiscard]] HWND child(const wchar_t* cls, const wchar_t* text, DWORD style, int id) const;
    [[nodiscard]] int px(int dips) const noexcept { return ::MulDiv(dips, static_cast<int>(dpi_), 96); }
    void applyDpi(UINT dpi);
    [[nodiscard]] int textHeight(const std::wstring& text, int width, HFONT font = nullptr) const;
    [[nodiscard]] int textWidth(const std::wstring& text) const;
    [[nodiscard]] SIZE layout();
    void resize(const RECT* suggested);
    [[nodiscard]] SIZE frameSize(SIZE client) const;

    void centreOnCursorMonitor();
    void refresh();
    void showFailure(const std::wstring& text, const std::wstring& details);
    void showProgress();
    void applyBar(ProgressWindow::Bar bar);
    void applyShutdownReason(const std::wstring& reason);
    void updateTaskbar();
    void onCommand(int id);

    ProgressWindow::State& state_;
    const OptionalUser32& user32_;
    HWND window_ = nullptr;
    HWND heading_ = nullptr;
    HWND bar_ = nullptr;
    HWND status_ = nullptr;
    HWND failureLabel_ = nullptr;
    HWND detailsLabel_ = nullptr;
    HWND retry_ = nullptr;
    HWND play_ = nullptr;
    HWND cancel_ = nullptr;
    HFONT font_ = nullptr;
    HFONT headingFont_ = nullptr;
    int headingHeight_ = 20;
    HWND focus_ = nullptr;  // the control that had the focus when the window was left
    UINT dpi_ = 96;
    int lineHeight_ = 16;
    int maxClientWidth_ = 1 << 16;
    UINT taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
    ITaskbarList3* taskbar_ = nullptr;
    std::wstring shownHeading_;
    std::wstring shownStatus_;
    std::wstring shutdownReason_;  // the one Windows was given; empty: none
    std::wstring failure_;         // shown now; empty in the progress state
    std::wstring details_;
    std::wstring playLabel_;
    ProgressWindow::Bar barMode_ = ProgressWindow::Bar::Normal;
    bool cancellable_ = true;
    bool cancelling_ = false;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* ui = reinterpret_cast<Ui*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (ui != nullptr && ui->window() == window) {
        if (auto handled = ui->handle(message, wParam, lParam)) return *handled;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool registerWindowClass() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.hIcon = ::LoadIconW(cls.hInstance, MAKEINTRESOURCEW(1));  // the launcher's icon resource
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&cls) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The system's message font at `dpi`, scaled by `size` / 9: 9 for the
// message text itself, 12 for a main instruction, as Windows' own dialogs
// set their heading (12 pt over the 9 pt text).
HFONT messageFont(const OptionalUser32& user32, UINT dpi, int size = 9) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTW& font = metrics.lfMessageFont;
    if (user32.systemParametersForDpi != nullptr &&
        user32.systemParametersForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) != 0) {
        font.lfHeight = ::MulDiv(font.lfHeight, size, 9);
        return ::CreateFontIndirectW(&font);
    }
    // Older systems give the metrics at the system's DPI; this process sees 96.
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) == 0) return nullptr;
    font.lfHeight = ::MulDiv(::MulDiv(font.lfHeight, static_cast<int>(dpi), 96), size, 9);
    return ::CreateFontIndirectW(&font);
}

// Tells screen readers that a control's text changed, or is an alert.
void announce(HWND control, DWORD event) { ::NotifyWinEvent(event, control, OBJID_CLIENT, CHILDID_SELF); }

Ui::~Ui() {
    if (taskbar_ != nullptr) taskbar_->Release();
    for (HFONT font : {font_, headingFont_}) {
        if (font != nullptr) ::DeleteObject(font);
    }
}

HWND Ui::child(const wchar_t* cls, const wchar_t* text, DWORD style, int id) const {
    return ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

bool Ui::create() {
    // Created where the cursor is, so that the window takes that monitor's
    // DPI from the start; centred there once its size is known.
    POINT cursor{};
    (void)::GetCursorPos(&cursor);
    window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, kWindowClass, state_.title.c_str(),
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, cursor.x, cursor.y, 1, 1,
                                nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) return false;
    // Creation order is the Tab order; the texts are what a screen reader reads.
    heading_ = child(WC_STATICW, state_.heading.c_str(), SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kHeadingId);
    bar_ = child(PROGRESS_CLASSW, L"Installation progress", 0, kBarId);
    status_ = child(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kStatusId);
    failureLabel_ = child(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, kFailureId);
    detailsLabel_ = child(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, kDetailsId);
    play_ = child(WC_BUTTONW, L"", WS_TABSTOP | BS_PUSHBUTTON, kPlayId);
    retry_ = child(WC_BUTTONW, L"&Retry", WS_TABSTOP | BS_PUSHBUTTON, IDRETRY);
    cancel_ = child(WC_BUTTONW, L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL);
    for (HWND control : {heading_, bar_, status_, failureLabel_, detailsLabel_, retry_, play_, cancel_}) {
        if (control == nullptr) return false;
    }
    for (HWND control : {failureLabel_, detailsLabel_, retry_, play_}) ::ShowWindow(control, SW_HIDE);
    (void)::SendMessageW(bar_, PBM_SETRANGE32, 0, kBarRange);
    applyBar(state_.bar);  // set before the window thread began
    applyDpi(user32_.dpiForWindow != nullptr ? user32_.dpiForWindow(window_) : 96);
    centreOnCursorMonitor();
    return true;
}

void Ui::firstShow() {
    // The player just started the launcher: the first show may take the
    // foreground. Nothing later does.
    ::ShowWindow(window_, SW_SHOWNORMAL);
    (void)::SetForegroundWindow(window_);
    ::SetFocus(cancel_);
    ::UpdateWindow(window_);
}

void Ui::applyDpi(UINT dpi) {
    dpi_ = dpi;
    if (HFONT font = messageFont(user32_, dpi); font != nullptr) {
        if (font_ != nullptr) ::DeleteObject(font_);
        font_ = font;
    }
    if (HFONT font = messageFont(user32_, dpi, 12); font != nullptr) {
        if (headingFont_ != nullptr) ::DeleteObject(headingFont_);
        headingFont_ = font;
    }
    for (HWND control : {bar_, status_, failureLabel_, detailsLabel_, retry_, play_, cancel_}) {
        (void)::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    HFONT heading = headingFont_ != nullptr ? headingFont_ : font_;
    (void)::SendMessageW(heading_, WM_SETFONT, reinterpret_cast<WPARAM>(heading), FALSE);
    lineHeight_ = textHeight(L"Ag", px(1000));
    headingHeight_ = textHeight(L"Ag", px(1000), heading);
}

// The height the text takes in the window's font (or `font`), wrapped at `width`.
int Ui::textHeight(const std::wstring& text, int width, HFONT font) const {
    RECT box{0, 0, width, 0};
    HDC dc = ::GetDC(window_);
    if (dc == nullptr) return px(16);
    HGDIOBJ old = ::SelectObject(dc, font != nullptr ? font : font_);
    (void)::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
                      DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);
    return box.bottom - box.top;
}

// The width of one line of the text in the window's font.
int Ui::textWidth(const std::wstring& text) const {
    RECT box{0, 0, 0, 0};
    HDC dc = ::GetDC(window_);
    if (dc == nullptr) return px(8) * static_cast<int>(text.size());
    HGDIOBJ old = ::SelectObject(dc, font_);
    (void)::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);
    return box.right - box.left;
}

// Places the controls for the current state and DPI; returns the client size.
SIZE Ui::layout() {
    const int margin = px(12);
    const int gap = px(8);
    // Narrower where the work area is (a small screen at a large scale).
    const int width = std::min(px(400), maxClientWidth_);
    const int inner = width - 2 * margin;
    int y = margin;
    ::MoveWindow(heading_, margin, y, inner, headingHeight_, FALSE);
    y += headingHeight_ + gap;
    const int body = y;
    ::MoveWindow(bar_, margin, y, inner, px(16), FALSE);
    y += px(16) + gap;
    ::MoveWindow(status_, margin, y, inner, lineHeight_, FALSE);
    y += lineHeight_;
    if (!failure_.empty()) {
        const int height = textHeight(failure_, inner);
        ::MoveWindow(failureLabel_, margin, body, inner, height, FALSE);
        const int detailsHeight = textHeight(details_, inner);
        ::MoveWindow(detailsLabel_, margin, body + height + gap, inner, detailsHeight, FALSE);
        y = std::max(y, body + height + gap + detailsHeight);
    }
    y += px(16);
    const int buttonWidth = px(88);
    const int buttonHeight = std::max(px(26), lineHeight_ + px(10));
    ::MoveWindow(cancel_, width - margin - buttonWidth, y, buttonWidth, buttonHeight, FALSE);
    ::MoveWindow(retry_, width - margin - 2 * buttonWidth - gap, y, buttonWidth, buttonHeight, FALSE);
    // As wide as its label needs ("Play 1.0.0" with a long version), left of Retry.
    const int playWidth =
        std::min(std::max(buttonWidth, textWidth(playLabel_) + px(24)), inner - 2 * buttonWidth - 2 * gap);
    ::MoveWindow(play_, width - margin - 2 * buttonWidth - 2 * gap - playWidth, y, playWidth, buttonHeight, FALSE);
    return SIZE{width, y + buttonHeight + margin};
}

// Sizes the frame around the laid-out client area, at `suggested`'s corner
// when the system moved the window to another DPI, else where it stands.
void Ui::resize(const RECT* suggested) {
    RECT now{};
    (void)::GetWindowRect(window_, &now);
    const RECT& at = suggested != nullptr ? *suggested : now;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const bool known = ::GetMonitorInfoW(::MonitorFromRect(&at, MONITOR_DEFAULTTONEAREST), &monitor) != FALSE;
    const RECT& work = monitor.rcWork;
    const SIZE border = frameSize(SIZE{0, 0});
    if (known) maxClientWidth_ = std::max(px(200), static_cast<int>(work.right - work.left - border.cx));
    const SIZE frame = frameSize(layout());
    int x = at.left;
    int y = at.top;
    if (known) {  // the whole frame on the work area, its top left first
        x = std::max(static_cast<int>(work.left), std::min(x, static_cast<int>(work.right - frame.cx)));
        y = std::max(static_cast<int>(work.top), std::min(y, static_cast<int>(work.bottom - frame.cy)));
    }
    ::SetWindowPos(window_, nullptr, x, y, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(window_, nullptr, TRUE);
}

// The frame's size around a client area of `client`, at the window's DPI.
SIZE Ui::frameSize(SIZE client) const {
    RECT frame{0, 0, client.cx, client.cy};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE));
    if (user32_.adjustRectForDpi != nullptr) {
        (void)user32_.adjustRectForDpi(&frame, style, FALSE, exStyle, dpi_);
    } else {
        (void)::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    }
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

void Ui::centreOnCursorMonitor() {
    resize(nullptr);
    POINT cursor{};
    (void)::GetCursorPos(&cursor);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    RECT now{};
    (void)::GetWindowRect(window_, &now);
    const RECT& work = monitor.rcWork;
    const int x =
        static_cast<int>(std::max(work.left, work.left + (work.right - work.left - (now.right - now.left)) / 2));
    const int y =
        static_cast<int>(std::max(work.top, work.top + (work.bottom - work.top - (now.bottom - now.top)) / 2));
    ::SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Ui::refresh() {
    std::wstring heading;
    std::wstring status;
    std::wstring failure;
    std::wstring details;
    std::wstring shutdownReason;
    ProgressWindow::Bar bar = ProgressWindow::Bar::Normal;
    {
        const std::lock_guard lock(state_.mutex);
        heading = state_.heading;
        status = state_.status;
        failure = state_.failure;
        details = state_.details;
        playLabel_ = state_.play;
        done_ = state_.done;
        total_ = state_.total;
        bar = state_.bar;
        cancellable_ = state_.cancellable;
        shutdownReason = state_.shutdownReason;
        if (failure.empty() && !state_.cancel.stop_requested()) cancelling_ = false;
    }
    // A screen reader hears of a new heading, and of the status when its
    // phase changes (its first word), not of every count.
    const std::wstring shownStatus = cancelling_ ? kCancelling : status;
    const bool newHeading = heading != shownHeading_;
    const bool newPhase =
        shownStatus.substr(0, shownStatus.find(L' ')) != shownStatus_.substr(0, shownStatus_.find(L' '));
    ::SetWindowTextW(heading_, heading.c_str());
    ::SetWindowTextW(status_, shownStatus.c_str());
    shownHeading_ = heading;
    shownStatus_ = shownStatus;
    if (newHeading) announce(heading_, EVENT_OBJECT_NAMECHANGE);
    if (newPhase) announce(status_, EVENT_OBJECT_NAMECHANGE);
    applyShutdownReason(shutdownReason);
    if (failure != failure_ || details != details_) {
        if (failure.empty()) {
            showProgress();
        } else {
            showFailure(failure, details);
        }
    }
    if (failure_.empty()) ::EnableWindow(cancel_, cancellable_ && !cancelling_ ? TRUE : FALSE);
    const int position =
        total_ == 0
            ? 0
            : static_cast<int>(static_cast<double>(std::min(done_, total_)) / static_cast<double>(total_) * kBarRange);
    applyBar(bar);
    (void)::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    updateTaskbar();
}

// While files are written, Windows shows the reason to a player who shuts
// down, and asks before it ends the session.
void Ui::applyShutdownReason(const std::wstring& reason) {
    if (reason == shutdownReason_) return;
    shutdownReason_ = reason;
    if (reason.empty()) {
        if (user32_.allowShutdown != nullptr) (void)user32_.allowShutdown(window_);
    } else if (user32_.blockShutdown != nullptr) {
        (void)user32_.blockShutdown(window_, reason.c_str());
    }
}

void Ui::applyBar(ProgressWindow::Bar bar) {
    if (bar == barMode_) return;
    barMode_ = bar;
    const bool marquee = bar == ProgressWindow::Bar::Busy;
    const LONG_PTR style = ::GetWindowLongPtrW(bar_, GWL_STYLE);
    ::SetWindowLongPtrW(bar_, GWL_STYLE, marquee ? style | PBS_MARQUEE : style & ~LONG_PTR{PBS_MARQUEE});
    (void)::SendMessageW(bar_, PBM_SETMARQUEE, marquee ? TRUE : FALSE, 0);
    const WPARAM state = bar == ProgressWindow::Bar::Paused ? PBST_PAUSED : PBST_NORMAL;
    (void)::SendMessageW(bar_, PBM_SETSTATE, state, 0);
}

void Ui::showFailure(const std::wstring& text, const std::wstring& details) {
    failure_ = text;
    details_ = details;
    ::SetWindowTextW(failureLabel_, text.c_str());
    ::SetWindowTextW(detailsLabel_, details.c_str());
    ::SetWindowTextW(cancel_, L"Close");
    ::EnableWindow(cancel_, TRUE);
    ::SetWindowTextW(play_, playLabel_.c_str());
    for (HWND control : {bar_, status_}) ::ShowWindow(control, SW_HIDE);
    ::ShowWindow(play_, playLabel_.empty() ? SW_HIDE : SW_SHOWNA);
    // The label last: whoever sees the failure sees its buttons too.
    for (HWND control : {retry_, detailsLabel_, failureLabel_}) ::ShowWindow(control, SW_SHOWNA);
    resize(nullptr);
    announce(failureLabel_, EVENT_SYSTEM_ALERT);
    // Retry is the default button; the player's attention is asked for, not taken.
    (void)::SendMessageW(retry_, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    ::SetFocus(retry_);
    if (::GetForegroundWindow() != window_) {
        FLASHWINFO flash{sizeof flash, window_, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
        (void)::FlashWindowEx(&flash);
    }
}

void Ui::showProgress() {
    failure_.clear();
    details_.clear();
    ::SetWindowTextW(cancel_, L"Cancel");
    ::EnableWindow(cancel_, TRUE);
    (void)::SendMessageW(retry_, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    for (HWND control : {failureLabel_, detailsLabel_, retry_, play_}) ::ShowWindow(control, SW_HIDE);
    for (HWND control : {bar_, status_}) ::ShowWindow(control, SW_SHOWNA);
    resize(nullptr);
    ::SetFocus(cancel_);
}

void Ui::updateTaskbar() {
    if (taskbar_ == nullptr) return;
    if (!failure_.empty()) {
        (void)taskbar_->SetProgressState(window_, TBPF_ERROR);
    } else if (barMode_ == ProgressWindow::Bar::Busy) {
        (void)taskbar_->SetProgressState(window_, TBPF_INDETERMINATE);
    } else if (total_ == 0) {
        (void)taskbar_->SetProgressState(window_, TBPF_NOPROGRESS);
    } else {
        (void)taskbar_->SetProgressState(window_, barMode_ == ProgressWindow::Bar::Paused ? TBPF_PAUSED : TBPF_NORMAL);
        (void)taskbar_->SetProgressValue(window_, std::min(done_, total_), total_);
    }
}

void Ui::onCommand(int id) {
    if (id == IDRETRY) {
        state_.choose(ProgressWindow::Choice::Retry);
    } else if (id == kPlayId) {
        state_.choose(ProgressWindow::Choice::Play);
    } else if (id == IDCANCEL) {
        if (!failure_.empty()) {
            state_.choose(ProgressWindow::Choice::Close);
            return;
        }
        if (!cancellable_ || cancelling_) return;
        // The installation sees the stop within a second and ends the run.
        state_.cancel.request_stop();
        cancelling_ = true;
        ::SetWindowTextW(status_, kCancelling);
        ::EnableWindow(cancel_, FALSE);
    }
}

std::optional<LRESULT> Ui::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        // The taskbar exists only now (and again after Explorer restarts).
        if (taskbar_ == nullptr &&
            SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                         reinterpret_cast<void**>(&taskbar_))) &&
            FAILED(taskbar_->HrInit())) {
            taskbar_->Release();
            taskbar_ = nullptr;
        }
        updateTaskbar();
        return 0;
    }
    switch (message) {
        case kRefresh: refresh(); return 0;
        case kClose: ::DestroyWindow(window_); return 0;
        case WM_COMMAND: onCommand(LOWORD(wParam)); return 0;
        case WM_CLOSE:  // the title bar's close button is Cancel, or Close
            onCommand(IDCANCEL);
            return 0;
        case DM_GETDEFID:
            if (failure_.empty()) return 0;
            return MAKELRESULT(IDRETRY, DC_HASDEFID);
        case WM_ACTIVATE:
            // The focus comes back to the control that had it when the player left.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = ::GetFocus();
                focus_ = focus != nullptr && ::IsChild(window_, focus) ? focus : nullptr;
            } else if (focus_ != nullptr && ::IsWindowVisible(focus_) && ::IsWindowEnabled(focus_)) {
                ::SetFocus(focus_);
                return 0;
            }
            return std::nullopt;
        case WM_QUERYENDSESSION: return shutdownReason_.empty() ? TRUE : FALSE;
        case WM_ENDSESSION:
            // The session ends anyway: the installation stops, and keeps its download.
            if (wParam != FALSE) state_.cancel.request_stop();
            return 0;
        case WM_DPICHANGED:
            applyDpi(HIWORD(wParam));
            resize(reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_DESTROY: {
            const std::lock_guard lock(state_.mutex);
            state_.gone = true;
            state_.chosen.notify_all();
            ::PostQuitMessage(0);
            return 0;
        }
        default: return std::nullopt;
    }
}

void runWindow(ProgressWindow::State& state, HMODULE user32, std::promise<bool>& shown) {
    const OptionalUser32 functions(user32);
    if (functions.setThreadDpiContext != nullptr) {
        (void)functions.setThreadDpiContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }
    const bool comReady = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
        Ui ui(state, functions);
        const bool created = loadCommonControls() && registerWindowClass() && ui.create();
        if (created) {
            state.window = ui.window();
            ui.firstShow();
        } else if (ui.window() != nullptr) {
            ::DestroyWindow(ui.window());
        }
        shown.set_value(created);
        MSG message{};
        while (created && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Tab, Enter and Esc as in a dialog.
            if (::IsDialogMessageW(ui.window(), &message)) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    if (comReady) ::CoUninitialize();
}

}  // namespace

std::unique_ptr<ProgressWindow> ProgressWindow::open(std::string_view title, std::string_view heading, Bar bar) {
    const HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == nullptr) return nullptr;
    if (!win32::windowStationVisible(user32)) {
        ::FreeLibrary(user32);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->title = win32::wide(title);
    state->heading = win32::wide(heading);
    state->bar = bar;
    std::promise<bool> shown;
    auto created = shown.get_future();
    state->thread = std::thread([&state = *state, user32, &shown] { runWindow(state, user32, shown); });
    if (!created.get()) {
        state->thread.join();
        return nullptr;
    }
    return std::make_unique<ProgressWindow>(std::move(state));
}

bool ProgressWindow::supported() noexcept { return true; }

bool ProgressWindow::bringForward() noexcept {
    const HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == nullptr) return false;
    bool brought = false;
    if (win32::windowStationVisible(user32)) {
        const HWND other = ::FindWindowW(kWindowClass, nullptr);
        if (other != nullptr && ::IsWindowVisible(other)) {
            // A launcher the player just started may give the foreground away.
            if (::IsIconic(other)) (void)::ShowWindow(other, SW_RESTORE);
            brought = ::SetForegroundWindow(other) != 0;
        }
    }
    ::FreeLibrary(user32);
    return brought;
}

ProgressWindow::ProgressWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

ProgressWindow::~ProgressWindow() {
    (void)::PostMessageW(state_->window, kClose, 0, 0);
    state_->thread.join();
}

void ProgressWindow::setHeading(std::string_view text) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->heading = win32::wide(text);
    }
    state_->refresh();
}

void ProgressWindow::setStatus(std::string_view text) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->status = win32::wide(text);
    }
    state_->refresh();
}

void ProgressWindow::setBar(Bar bar) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->bar = bar;
    }
    state_->refresh();
}

void ProgressWindow::setCancellable(bool cancellable) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->cancellable = cancellable;
    }
    state_->refresh();
}

void ProgressWindow::setShutdownReason(std::string_view reason) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->shutdownReason = win32::wide(reason);
    }
    state_->refresh();
}

void ProgressWindow::setProgress(std::uint64_t done, std::uint64_t total) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->done = done;
        state_->total = total;
    }
    state_->refresh();
}

std::stop_token ProgressWindow::cancelToken() const {
    const std::lock_guard lock(state_->mutex);
    return state_->cancel.get_token();
}

ProgressWindow::Choice ProgressWindow::askRetry(std::string_view text, std::string_view details,
                                                std::string_view play) {
    std::unique_lock lock(state_->mutex);
    state_->failure = win32::wide(text);
    state_->details = win32::wide(details);
    // With its mnemonic, as Retry has one.
    state_->play = play.empty() ? std::wstring() : L"&" + win32::wide(play);
    state_->choice.reset();
    state_->refresh();
    state_->chosen.wait(lock, [this] { return state_->choice.has_value() || state_->gone; });
    const Choice choice = state_->choice.value_or(Choice::Close);
    if (choice == Choice::Retry) {
        state_->failure.clear();
        state_->details.clear();
        state_->cancel = std::stop_source();
        state_->refresh();
    }
    return choice;
}

}  // namespace ulmor::platform
