// Whoever shows an installation to the player while it runs: the progress
// window, the terminal's live status line, or nobody. Besides the progress
// events it gives each attempt its stop token (the player's Cancel) and
// asks the player what to do about a failure it showed.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "cmd/ulmor-launcher/install_events.h"

namespace ulmor::launcher {

class InstallView : public InstallEvents {
public:
    enum class Answer { NotAsked, Retry, Close, Play };

    // The update check begins: a view may show it once it lasts. The token
    // is stopped when the player cancels the check.
    [[nodiscard]] virtual std::stop_token checkStarts() { return {}; }
    // The manifest arrived and was verified, or the check failed; what the
    // view opened for it stays open for the installation.
    virtual void checkEnded() {}
    // The installation over the release `installed` ("" for none) begins.
    virtual void installing(std::string_view /*installed*/) {}
    // A fresh token for the next attempt, stopped when the player cancels.
    [[nodiscard]] virtual std::stop_token attemptStarts() { return {}; }
    // Shows a failed attempt's error, where something is open to show it,
    // and waits for the player's answer; NotAsked where nothing is. With a
    // release `installed`, the player may choose to play it (Play).
    [[nodiscard]] virtual Answer askRetry(const Error& /*error*/, std::string_view /*installed*/) {
        return Answer::NotAsked;
    }
    // Called before the ready line, the client's start or the run's error:
    // whatever shows the installation goes.
    virtual void close() {}
    // True once the player saw the run's error there and closed it: no
    // second, separate error box.
    [[nodiscard]] virtual bool failureShown() const { return false; }
    // True once the player chose to play the installed release after a failure.
    [[nodiscard]] virtual bool playChosen() const { return false; }
};

// The view for this run: the window unless the run only installs (scripts
// read its stdout), else the live line when stdout is a terminal, else none.
[[nodiscard]] std::unique_ptr<InstallView> makeInstallView(bool installOnly);

// Runs installation attempts until one succeeds, the player cancels one
// (an ErrorKind::Cancelled error, even when the attempt ended otherwise
// after the stop), or a failure is not to be tried again. A failure the
// view shows is retried when the player asks for it, within the same run;
// one the player answers with Play (a release is `installed`) ends with
// that failure and the view's playChosen().
using InstallAttempt = std::function<Status(InstallEvents& events, std::stop_token stop)>;
[[nodiscard]] Status installShown(const InstallAttempt& attempt, InstallView& view, std::string_view installed = {});

}  // namespace ulmor::launcher
