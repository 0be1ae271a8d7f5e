#include "platform/own_executable.h"

#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/system_error.h"

namespace ulmor::platform {

Result<std::string> ownExecutable() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return fail(fileError("readlink", "/proc/self/exe", errno));
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

Status replaceOwnExecutable(std::string_view running, std::string_view replacement, std::string_view /*aside*/) {
    // A running program's file may be renamed over: the program keeps its
    // open image, and the next start finds the new file.
    return renameRetrying(replacement, running);
}

}  // namespace ulmor::platform
