/*
 * Writes text straight to descriptors 1 and 2, looping until all of it is out or a write fails.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace ulmor::platform {

namespace {

void writeAll(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A failed write drops the rest silently: both callers return nothing.
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void writeStdout(std::string_view text) noexcept { writeAll(1, text); }
void writeStderr(std::string_view text) noexcept { writeAll(2, text); }

}  // namespace ulmor::platform
