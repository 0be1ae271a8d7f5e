/*
 * Shows an installation's events in one progress window and turns the window's Cancel into a stop
 * request for the current check or attempt. During a check a helper thread may open the window;
 * checkEnded joins that thread, after which the window pointer is used without a lock. Each check
 * and attempt gets a new stop source, and the sealed flag, under its own mutex, decides whether a
 * Cancel still counts. Without a window the events draw nothing.
 */
#include "cmd/ulmor-launcher/window_view.h"

#include "cmd/ulmor-launcher/failure_words.h"

namespace ulmor::launcher {

namespace {

constexpr char kTitle[] = "Ulmor Launcher";
// Bar positions are sent as whole thousandths: 0.25 becomes 250 of 1000.
constexpr std::uint64_t kBarScale = 1000;

}  // namespace

std::stop_token WindowView::checkStarts() {
    // A stop request cannot be taken back, so a new source is needed. Both members are reset
    // before the thread starts, which lets it read them without a race.
    stop_ = std::stop_source();
    checkOver_ = false;
    checkShower_ = std::thread([this] { showCheckAfterADelay(); });
    return stop_.get_token();
}

void WindowView::showCheckAfterADelay() {
    {
        std::unique_lock lock(checkMutex_);
        // The wait returns true when the check ended in time, and then no window opens. The lock
        // is released before open, so checkEnded can set its flag meanwhile.
        if (checkWake_.wait_for(lock, kCheckShownAfter, [this] { return checkOver_; })) return;
    }
    open(kCheckingText, platform::ProgressWindow::Bar::Busy);
}

void WindowView::checkEnded() {
    {
        const std::lock_guard lock(checkMutex_);
        checkOver_ = true;
    }
    checkWake_.notify_all();
    // Waits out an open already under way. The joinable test allows repeated calls, as from close
    // and then the destructor.
    if (checkShower_.joinable()) checkShower_.join();
}

void WindowView::open(const std::string& heading, platform::ProgressWindow::Bar bar) {
    // A window the check opened is kept, and one failed attempt to open is not repeated.
    if (window_ || unavailable_) return;
    window_ = platform::ProgressWindow::open(kTitle, heading, bar);
    unavailable_ = !window_;
    if (window_) followCancel();
}

void WindowView::downloadStarted(std::string_view version, std::uint64_t total) {
    version_ = version;
    const std::string heading = installHeading(installed_, version);
    open(heading);
    // A download after finishing began (a patched tree that could not be
    // completed falls back to the package) can be cancelled again.
    {
        const std::lock_guard lock(sealMutex_);
        sealed_ = false;
    }
    if (!window_) return;
    window_->setCancellable(true);
    status_ = DownloadStatus();
    window_->setHeading(heading);
    window_->setStatus(amountText(0, total));
    window_->setBar(platform::ProgressWindow::Bar::Normal);
    showBar(bar_.download(0, total));
}

void WindowView::downloadProgress(const DownloadProgress& progress) {
    if (!window_) return;
    window_->setStatus(status_.text(progress));
    window_->setBar(DownloadStatus::stalled(progress) ? platform::ProgressWindow::Bar::Paused
                                                      : platform::ProgressWindow::Bar::Normal);
    showBar(bar_.download(progress.done, progress.total));
}

void WindowView::unpackProgress(const package::UnpackProgress& progress) {
    if (!window_) return;
    window_->setStatus(kUnpackingText);
    window_->setBar(platform::ProgressWindow::Bar::Normal);
    window_->setShutdownReason(kShutdownReason);
    showBar(bar_.unpack(progress));
}

void WindowView::finishing() {
    {
        const std::lock_guard lock(sealMutex_);
        sealed_ = true;
    }
    if (!window_) return;
    window_->setCancellable(false);
    window_->setShutdownReason(kShutdownReason);
    window_->setStatus(kFinishingNoCancelText);
    showBar(bar_.finishing());
}

void WindowView::showBar(double position) {
    window_->setProgress(static_cast<std::uint64_t>(position * kBarScale), kBarScale);
}

std::stop_token WindowView::attemptStarts() {
    // Destroying the link waits for a callback still running on the window's thread, so stop_ is
    // not replaced while that callback uses it.
    cancelLink_.reset();
    stop_ = std::stop_source();
    bar_.reset();
    {
        const std::lock_guard lock(sealMutex_);
        sealed_ = false;
    }
    if (window_) {
        window_->setCancellable(true);
        followCancel();
    }
    return stop_.get_token();
}

void WindowView::followCancel() {
    // Runs on the window's thread when the player presses Cancel.
    cancelLink_.emplace(window_->cancelToken(), std::function<void()>([this] {
                            const std::lock_guard lock(sealMutex_);
                            // Under the lock, a Cancel either requests the stop before finishing
                            // sets the flag or has no effect.
                            if (!sealed_) stop_.request_stop();
                        }));
}

InstallView::Answer WindowView::askRetry(const Error& error, std::string_view installed) {
    if (!window_) return Answer::NotAsked;
    window_->setHeading(failureHeading(version_));
    window_->setShutdownReason("");
    const std::string play = installed.empty() ? std::string() : playText(installed);
    switch (window_->askRetry(failureWords(error).sentence, error.text(), play)) {
        case platform::ProgressWindow::Choice::Retry: return Answer::Retry;
        case platform::ProgressWindow::Choice::Play: playChosen_ = true; return Answer::Play;
        case platform::ProgressWindow::Choice::Close: break;
    }
    failureShown_ = true;
    return Answer::Close;
}

void WindowView::close() {
    // The helper thread may still be opening the window, so it is joined before the window is
    // destroyed.
    checkEnded();
    cancelLink_.reset();
    window_.reset();
}

}  // namespace ulmor::launcher
