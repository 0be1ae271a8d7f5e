#include "platform/own_executable.h"

#include "platform/fs.h"
#include "platform/system_error.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

Result<std::string> ownExecutable() {
    // The path grows until it fits: a long-path system may give up to 32767
    // characters.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return fail(Error::wrap("the launcher's own path", systemError(lastSystemError())));
        if (n < path.size()) {
            path.resize(n);
            return win32::narrow(path);
        }
        if (path.size() >= 32768)
            return fail(Error::wrap("the launcher's own path", systemError(ERROR_INSUFFICIENT_BUFFER)));
        path.resize(path.size() * 2);
    }
}

Status replaceOwnExecutable(std::string_view running, std::string_view replacement, std::string_view aside) {
    // The running program's image stays mapped under its new name until it
    // exits; the name is free for the new file.
    if (auto moved = renameRetrying(running, aside); !moved) return moved;
    auto placed = renameRetrying(replacement, running);
    if (!placed) (void)renameRetrying(aside, running);
    return placed;
}

}  // namespace ulmor::platform
