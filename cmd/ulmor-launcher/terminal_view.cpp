#include "cmd/ulmor-launcher/terminal_view.h"

#include <algorithm>

#include "platform/console.h"

namespace ulmor::launcher {

namespace {

// Columns of UTF-8 text that has no wide characters: its code points.
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void TerminalView::downloadStarted(std::string_view /*version*/, std::uint64_t /*total*/) {
    status_ = DownloadStatus();
}

void TerminalView::downloadProgress(const DownloadProgress& progress) { show(status_.text(progress)); }

void TerminalView::unpackProgress(const package::UnpackProgress& progress) { show(unpackingText(progress)); }

void TerminalView::finishing() { show(kFinishingText); }

void TerminalView::close() {
    if (shownWidth_ == 0) return;
    platform::writeStdout("\n");
    shownWidth_ = 0;
}

void TerminalView::show(const std::string& text) {
    const std::size_t width = columns(text);
    // Spaces over what a longer previous text left.
    const std::string padding(shownWidth_ > width ? shownWidth_ - width : 0, ' ');
    platform::writeStdout("\r" + text + padding);
    shownWidth_ = std::max<std::size_t>(width, 1);
}

}  // namespace ulmor::launcher
