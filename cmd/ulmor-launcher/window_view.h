// The installation as the progress window shows it: opened when the update
// check has lasted a second ("Checking for updates…") or when a package
// download starts (never for a release that is already installed), with
// one bar across the phases, the player's Cancel as the check's and each
// attempt's stop until the release is put in place, and Retry / Close (and
// Play, with a release installed) after a failure.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "cmd/ulmor-launcher/install_bar.h"
#include "cmd/ulmor-launcher/install_view.h"
#include "cmd/ulmor-launcher/progress_text.h"
#include "platform/progress_window.h"

namespace ulmor::launcher {

class WindowView final : public InstallView {
public:
    // How long an update check may take before the window shows it: an
    // answer that comes sooner opens no window at all.
    static constexpr std::chrono::milliseconds kCheckShownAfter{1000};

    WindowView() = default;
    WindowView(const WindowView&) = delete;
    WindowView& operator=(const WindowView&) = delete;
    ~WindowView() override { checkEnded(); }

    [[nodiscard]] std::stop_token checkStarts() override;
    void checkEnded() override;
    void installing(std::string_view installed) override { installed_ = installed; }
    void downloadStarted(std::string_view version, std::uint64_t total) override;
    void downloadProgress(const DownloadProgress& progress) override;
    void unpackProgress(const package::UnpackProgress& progress) override;
    void finishing() override;

    [[nodiscard]] std::stop_token attemptStarts() override;
    [[nodiscard]] Answer askRetry(const Error& error, std::string_view installed) override;
    void close() override;
    [[nodiscard]] bool failureShown() const override { return failureShown_; }
    [[nodiscard]] bool playChosen() const override { return playChosen_; }

private:
    void open(const std::string& heading, platform::ProgressWindow::Bar bar = platform::ProgressWindow::Bar::Normal);
    void showBar(double position);
    void showCheckAfterADelay();
    void followCancel();

    std::unique_ptr<platform::ProgressWindow> window_;
    std::string installed_;  // the release the installation replaces, "" for none
    std::string version_;    // of the download shown
    InstallBar bar_;
    bool unavailable_ = false;  // it could not be opened: the run goes on without it
    DownloadStatus status_;
    std::stop_source stop_;
    // Set once the release is being put in place: a Cancel no longer stops
    // the attempt, which looks at its stop once more after this is set.
    std::mutex sealMutex_;
    bool sealed_ = false;
    // The window's Cancel stops the current attempt; it is created before
    // the window is, so the two are linked when the window appears.
    std::optional<std::stop_callback<std::function<void()>>> cancelLink_;
    bool failureShown_ = false;
    bool playChosen_ = false;
    // While the check runs: opens the window once it has lasted long
    // enough. Joined when the check ends, so that only the installing
    // thread touches the window afterwards. A plain flag and condition
    // variable: a wait with a stop token was seen never to wake under the
    // Windows build.
    std::mutex checkMutex_;
    std::condition_variable checkWake_;
    bool checkOver_ = false;
    std::thread checkShower_;
};

}  // namespace ulmor::launcher
