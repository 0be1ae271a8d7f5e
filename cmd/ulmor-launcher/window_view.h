// The installation as the progress window shows it: opened when a package
// download starts (never for a release that is already installed), with
// the player's Cancel as each attempt's stop and Retry / Close after a
// failure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "cmd/ulmor-launcher/install_view.h"
#include "cmd/ulmor-launcher/progress_text.h"
#include "platform/progress_window.h"

namespace ulmor::launcher {

class WindowView final : public InstallView {
public:
    void downloadStarted(std::string_view version, std::uint64_t total) override;
    void downloadProgress(const DownloadProgress& progress) override;
    void unpackProgress(const package::UnpackProgress& progress) override;
    void finishing() override;

    [[nodiscard]] std::stop_token attemptStarts() override;
    [[nodiscard]] Answer askRetry(const Error& error) override;
    void close() override;
    [[nodiscard]] bool failureShown() const override { return failureShown_; }

private:
    void followCancel();

    std::unique_ptr<platform::ProgressWindow> window_;
    std::string version_;       // of the download shown
    bool unavailable_ = false;  // it could not be opened: the run goes on without it
    DownloadStatus status_;
    std::stop_source stop_;
    // The window's Cancel stops the current attempt; it is created before
    // the window is, so the two are linked when the window appears.
    std::optional<std::stop_callback<std::function<void()>>> cancelLink_;
    bool failureShown_ = false;
};

}  // namespace ulmor::launcher
