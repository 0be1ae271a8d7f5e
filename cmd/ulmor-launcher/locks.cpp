#include "cmd/ulmor-launcher/locks.h"

#include "platform/fs.h"
#include "platform/system_error.h"

namespace ulmor::launcher {

Result<platform::LockFile> lockInstallation(std::string_view lockDirectory) {
    const std::string path = platform::joinPath({platform::parentPath(lockDirectory), ".Ulmor-install.lock"});
    auto lock = platform::LockFile::acquire(path, platform::LockFile::Kind::Installation);
    if (!lock) return fail(Error::wrap("Ulmor installation is busy", lock.error()));
    return lock;
}

Result<platform::LockFile> acquire(std::string_view releaseRoot) {
    const std::string path = platform::joinPath({releaseRoot, "update.lock"});
    auto lock = platform::LockFile::acquire(path, platform::LockFile::Kind::Update);
    if (!lock) return fail(Error::wrap("cannot lock Ulmor installation", lock.error()));
    return lock;
}

Status checkInstallDirectory(std::string_view path) {
    const auto attributes = platform::linkAttributes(path);
    if (!attributes) {
        if (platform::isNotFound(attributes.error())) return {};
        return fail(attributes.error());
    }
    // A link is refused even when it leads to a folder: the launcher must
    // not work through a managed folder that was replaced.
    if (!attributes->directory || attributes->link) {
        return fail("unexpected installation directory: " + std::string(path));
    }
    return {};
}

}  // namespace ulmor::launcher
