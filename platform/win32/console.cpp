/*
 * Writes text to the process's standard streams as raw bytes, giving up silently on the first
 * failure.
 */
#include "platform/console.h"

#include "platform/win32/windows_api.h"

namespace ulmor::platform {

namespace {

void writeAll(DWORD which, std::string_view text) noexcept {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;  // a GUI program started without streams
    while (!text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(text.size() > 65536 ? 65536 : text.size());
        if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
        // WriteFile may take less than the chunk, so only written bytes are dropped; 70000 bytes
        // need at least two calls, 65536 and 4464.
        text.remove_prefix(written);
    }
}

}  // namespace

void writeStdout(std::string_view text) noexcept { writeAll(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) noexcept { writeAll(STD_ERROR_HANDLE, text); }

}  // namespace ulmor::platform
