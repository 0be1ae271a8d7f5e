// The small window that shows the player how an installation is going, with
// Cancel, and Retry / Close when it failed. It runs on a thread of its own:
// the installation only hands it texts and numbers and never waits for it,
// except for the player's answer to a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

namespace ulmor::platform {

class ProgressWindow {
public:
    enum class Choice { Retry, Close, Play };
    // How the bar shows progress: by its position, the same held (the
    // installation waits), or a marquee while no amount is known yet.
    enum class Bar { Normal, Paused, Busy };

    // Opens the window (its title, first heading and bar) centred on the monitor
    // under the cursor and returns once it is on the screen. Null where no
    // window can be shown: no interactive desktop, or POSIX, which has none.
    // On Windows user32 and comctl32 are loaded from system32 only now.
    [[nodiscard]] static std::unique_ptr<ProgressWindow> open(std::string_view title, std::string_view heading,
                                                              Bar bar = Bar::Normal);
    // Whether this system has such a window at all (Windows does, POSIX not).
    [[nodiscard]] static bool supported() noexcept;
    // Restores and activates the progress window another launcher shows;
    // false when there is none (or none can be shown).
    [[nodiscard]] static bool bringForward() noexcept;

    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;
    ~ProgressWindow();  // closes the window and waits for its thread

    void setHeading(std::string_view text);
    void setStatus(std::string_view text);
    // The bar and the taskbar button at done of total; a total of 0 empties both.
    void setProgress(std::uint64_t done, std::uint64_t total);
    void setBar(Bar bar);
    // Whether Cancel (Esc, the close button) stops anything now: off, it is
    // greyed out and ignored.
    void setCancellable(bool cancellable);
    // Not empty: the reason shown when the player shuts Windows down while
    // files are written (the shutdown waits for the player's word). The
    // session's end itself stops the installation as Cancel does.
    void setShutdownReason(std::string_view reason);

    // Stopped when the player presses Cancel (or Esc, or closes the window).
    [[nodiscard]] std::stop_token cancelToken() const;

    // Shows the text in a wrapped label, the details beneath it, with Retry
    // and Close, and a third button labelled `play` when it is not empty,
    // and waits for the player. After Retry the window is back in its
    // progress state with a fresh cancel token.
    [[nodiscard]] Choice askRetry(std::string_view text, std::string_view details, std::string_view play = {});

    struct State;
    explicit ProgressWindow(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

}  // namespace ulmor::platform
