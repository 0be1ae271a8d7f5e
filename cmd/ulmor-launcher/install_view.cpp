/*
 * Picks the view a run can use, then drives attempts through it: a fresh token, the attempt, and
 * on failure the view's answer decides whether the loop goes round again.
 */
#include "cmd/ulmor-launcher/install_view.h"

#include "cmd/ulmor-launcher/terminal_view.h"
#include "cmd/ulmor-launcher/window_view.h"
#include "platform/progress_window.h"
#include "platform/terminal.h"

namespace ulmor::launcher {

std::unique_ptr<InstallView> makeInstallView(bool installOnly) {
    if (!installOnly && platform::ProgressWindow::supported()) return std::make_unique<WindowView>();
    if (platform::stdoutIsTerminal()) return std::make_unique<TerminalView>();
    return std::make_unique<InstallView>();
}

Status installShown(const InstallAttempt& attempt, InstallView& view, std::string_view installed) {
    view.installing(installed);
    for (;;) {
        // A stopped token stays stopped, so a retry cannot reuse the last one.
        const std::stop_token stop = view.attemptStarts();
        Status result = attempt(view, stop);
        // Success is tested before the stop: a cancel that comes too late does not turn a finished
        // installation into an error.
        if (result) return result;
        if (stop.stop_requested()) return fail(cancelledError());
        if (view.askRetry(result.error(), installed) != InstallView::Answer::Retry) return result;
    }
}

}  // namespace ulmor::launcher
