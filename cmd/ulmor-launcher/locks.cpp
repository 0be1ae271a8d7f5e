/*
 * Takes the two lock files and wraps a failure in a fixed text, with the system's error kept as
 * its cause. isHeldElsewhere() later reads both parts to tell a running launcher from other
 * failures. checkInstallDirectory() stands apart and takes no lock.
 */
#include "cmd/ulmor-launcher/locks.h"

#include "platform/fs.h"
#include "platform/system_error.h"

namespace ulmor::launcher {

namespace {

// These texts both build the errors and recognise them, so a lock failure must be wrapped with one
// of them to be found again.
constexpr std::string_view kInstallationBusy = "Ulmor installation is busy";
constexpr std::string_view kUpdateLockFailed = "cannot lock Ulmor installation";

}  // namespace

Result<platform::LockFile> lockInstallation(std::string_view lockDirectory) {
    // For a lock directory cache/Ulmor this is cache/.Ulmor-install.lock, outside the folder it
    // guards.
    const std::string path = platform::joinPath({platform::parentPath(lockDirectory), ".Ulmor-install.lock"});
    auto lock = platform::LockFile::acquire(path, platform::LockFile::Kind::Installation);
    if (!lock) return fail(Error::wrap(kInstallationBusy, lock.error()));
    return lock;
}

Result<platform::LockFile> acquire(std::string_view releaseRoot) {
    const std::string path = platform::joinPath({releaseRoot, "update.lock"});
    auto lock = platform::LockFile::acquire(path, platform::LockFile::Kind::Update);
    if (!lock) return fail(Error::wrap(kUpdateLockFailed, lock.error()));
    return lock;
}

bool isHeldElsewhere(const Error& error) {
    const std::string& text = error.text();
    // The text alone is not enough: a lock file that cannot be opened fails with the same prefix,
    // so the cause decides.
    const bool lockFailed = text.starts_with(kInstallationBusy) || text.starts_with(kUpdateLockFailed);
    const Error* cause = error.cause();
    return lockFailed && cause != nullptr && platform::LockFile::heldElsewhere(*cause);
}

Status checkInstallDirectory(std::string_view path) {
    const auto attributes = platform::linkAttributes(path);
    if (!attributes) {
        // Only a path known to be missing passes; after another error nobody can say what is
        // there.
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
