// The installation as a terminal shows it: after the download's progress
// line, one live status line that rewrites itself (carriage returns, no new
// lines) and ends with a newline before whatever the run prints next.
#pragma once

#include <cstddef>
#include <string>

#include "cmd/ulmor-launcher/install_view.h"
#include "cmd/ulmor-launcher/progress_text.h"

namespace ulmor::launcher {

class TerminalView final : public InstallView {
public:
    void downloadStarted(std::string_view version, std::uint64_t total) override;
    void downloadProgress(const DownloadProgress& progress) override;
    void unpackProgress(const package::UnpackProgress& progress) override;
    void finishing() override;
    void close() override;

private:
    void show(const std::string& text);

    DownloadStatus status_;
    std::size_t shownWidth_ = 0;  // of the text on the line now; 0: nothing shown
};

}  // namespace ulmor::launcher
