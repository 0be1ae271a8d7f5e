#include "platform/progress_window.h"

namespace ulmor::platform {

// The POSIX launcher has no window; the terminal's status line stands in.
struct ProgressWindow::State {};

std::unique_ptr<ProgressWindow> ProgressWindow::open(std::string_view /*title*/, std::string_view /*heading*/,
                                                     Bar /*bar*/) {
    return nullptr;
}

bool ProgressWindow::supported() noexcept { return false; }
bool ProgressWindow::bringForward() noexcept { return false; }

ProgressWindow::ProgressWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProgressWindow::~ProgressWindow() = default;
void ProgressWindow::setHeading(std::string_view /*text*/) {}
void ProgressWindow::setStatus(std::string_view /*text*/) {}
void ProgressWindow::setProgress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
void ProgressWindow::setBar(Bar /*bar*/) {}
void ProgressWindow::setCancellable(bool /*cancellable*/) {}
void ProgressWindow::setShutdownReason(std::string_view /*reason*/) {}
std::stop_token ProgressWindow::cancelToken() const { return {}; }
ProgressWindow::Choice ProgressWindow::askRetry(std::string_view /*text*/, std::string_view /*details*/,
                                                std::string_view /*play*/) {
    return Choice::Close;
}

}  // namespace ulmor::platform
