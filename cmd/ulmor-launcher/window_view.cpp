#include "cmd/ulmor-launcher/window_view.h"

namespace ulmor::launcher {

namespace {

constexpr char kTitle[] = "Ulmor";
constexpr std::uint64_t kBarScale = 1000;

}  // namespace

void WindowView::downloadStarted(std::string_view version, std::uint64_t total) {
    version_ = version;
    const std::string heading = downloadHeading(version);
    if (!window_ && !unavailable_) {
        window_ = platform::ProgressWindow::open(kTitle, heading);
        unavailable_ = !window_;
        if (window_) followCancel();
    }
    if (!window_) return;
    status_ = DownloadStatus();
    window_->setHeading(heading);
    window_->setStatus(amountText(0, total));
    window_->setProgress(0, total);
}

void WindowView::downloadProgress(const DownloadProgress& progress) {
    if (!window_) return;
    window_->setStatus(status_.text(progress));
    window_->setProgress(progress.done, progress.total);
}

void WindowView::unpackProgress(const package::UnpackProgress& progress) {
    if (!window_) return;
    window_->setStatus(kUnpackingText);
    window_->setProgress(static_cast<std::uint64_t>(unpackShare(progress) * kBarScale), kBarScale);
}

void WindowView::finishing() {
    if (!window_) return;
    window_->setStatus(kFinishingText);
    window_->setProgress(kBarScale, kBarScale);
}

std::stop_token WindowView::attemptStarts() {
    cancelLink_.reset();
    stop_ = std::stop_source();
    if (window_) followCancel();
    return stop_.get_token();
}

void WindowView::followCancel() {
    // Runs on the window's thread when the player presses Cancel.
    cancelLink_.emplace(window_->cancelToken(), std::function<void()>([this] { stop_.request_stop(); }));
}

InstallView::Answer WindowView::askRetry(const Error& error) {
    if (!window_) return Answer::NotAsked;
    window_->setHeading(failureHeading(version_));
    if (window_->askRetry(error.text()) == platform::ProgressWindow::Choice::Retry) return Answer::Retry;
    failureShown_ = true;
    return Answer::Close;
}

void WindowView::close() {
    cancelLink_.reset();
    window_.reset();
}

}  // namespace ulmor::launcher
