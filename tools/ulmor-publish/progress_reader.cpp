#include "tools/ulmor-publish/progress_reader.h"

#include <utility>

#include "platform/console.h"
#include "platform/terminal.h"

namespace ulmor::publish {

namespace {

// Below this a download is over before a line would be worth reading.
constexpr std::int64_t kShownFrom = std::int64_t{16} << 20;
// Redrawn every this many bytes.
constexpr std::int64_t kStep = std::int64_t{4} << 20;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

}  // namespace

ProgressReader::ProgressReader(Reader& source, std::string label, std::int64_t total)
    : source_(source),
      label_(std::move(label)),
      total_(total),
      visible_(total >= kShownFrom && platform::stderrIsTerminal()) {}

ProgressReader::~ProgressReader() {
    // Blank the line, so that what is printed next starts on a clean one.
    if (visible_ && shown_ > 0) platform::writeStderr("\r\033[K");
}

Result<std::size_t> ProgressReader::read(char* data, std::size_t size) {
    auto n = source_.read(data, size);
    if (n && visible_) {
        done_ += static_cast<std::int64_t>(*n);
        if (done_ - shown_ >= kStep || (*n == 0 && done_ != shown_)) show();
    }
    return n;
}

void ProgressReader::show() {
    shown_ = done_;
    const std::int64_t percent = total_ > 0 ? done_ * 100 / total_ : 100;
    platform::writeStderr("\r" + label_ + ": " + std::to_string(done_ / kMiB) + " of " + std::to_string(total_ / kMiB) +
                          " MiB (" + std::to_string(percent) + "%)");
}

}  // namespace ulmor::publish
