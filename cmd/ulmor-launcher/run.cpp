#include "cmd/ulmor-launcher/run.h"

#include <memory>

#include "cmd/ulmor-launcher/active_record.h"
#include "cmd/ulmor-launcher/install.h"
#include "cmd/ulmor-launcher/locks.h"
#include "cmd/ulmor-launcher/prune_releases.h"
#include "cmd/ulmor-launcher/repair.h"
#include "cmd/ulmor-launcher/self_update.h"
#include "cmd/ulmor-launcher/update_check.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/lock_file.h"
#include "platform/process.h"

namespace ulmor::launcher {

namespace {

// What a run holds. release() frees it in the one order every exit path
// uses; both locks are free before the caller reports an error.
struct HeldResources {
    platform::LockFile installationLock;
    platform::LockFile updateLock;
    std::unique_ptr<Reader> manifestBody;

    ~HeldResources() { release(); }
    void release() noexcept {
        manifestBody.reset();
        updateLock.release();
        installationLock.release();
    }
};

Status startClient(const std::string& root, const std::string& version) {
    const std::string releaseDirectory = platform::joinPath({root, version});
    return platform::startDetached(platform::joinPath({releaseDirectory, kClientExecutable}), releaseDirectory);
}

Status runSteps(std::string_view rootText, bool installOnly, std::string_view lockDirectory, const CdnSettings& cdn,
                InstallView& view, HeldResources& held, bool repair, LauncherUpdate* launcherUpdate) {
    auto root = platform::absolutePath(rootText);
    if (!root) return fail(root.error());

    if (!lockDirectory.empty()) {
        auto installationLock = lockInstallation(lockDirectory);
        if (!installationLock) return fail(installationLock.error());
        held.installationLock = std::move(*installationLock);
        if (auto checked = checkInstallDirectory(lockDirectory); !checked) return checked;
        if (auto checked = checkInstallDirectory(*root); !checked) return checked;
    }

    if (auto created = platform::createDirectories(*root, 0700); !created) return created;
    auto updateLock = acquire(*root);
    if (!updateLock) return fail(updateLock.error());
    held.updateLock = std::move(*updateLock);
    removeLeftoverStages(*root);
    if (launcherUpdate != nullptr) launcherUpdate->removeLeftovers();

    auto record = readRecord(*root);
    if (!record) return fail(record.error());

    const RepairNeed need = repair ? checkRelease(*root, *record) : RepairNeed{};
    const std::string checkedVersion = record->Version;
    auto checked = updateCheck(*root, *record, held.manifestBody, cdn, installOnly, view,
                               need.reinstall() ? IfInstalled::Reinstall : IfInstalled::Keep, launcherUpdate);
    // Gone before the ready line, the client or the run's error.
    view.close();
    if (!checked) return checked;
    // The new launcher checks, installs and starts in this one's place.
    if (launcherUpdate != nullptr && launcherUpdate->replaced()) return {};
    // A newer release replaced the damaged one instead: nothing was repaired.
    if (need.reinstall() && record->Version == checkedVersion) reportRepair(need, checkedVersion);

    platform::writeStdout("Ulmor " + record->Version + " ready\n");
    const Status started = installOnly ? Status{} : startClient(*root, record->Version);
    // Still under the update lock, and after the client is on its way, so
    // that deleting a large release never delays the game.
    pruneReleases(*root, record->Version, cdn.keepReleases);
    return started;
}

}  // namespace

Status run(std::string_view rootText, bool installOnly, std::string_view lockDirectory, const CdnSettings& cdn,
           InstallView& view, bool repair, LauncherUpdate* launcherUpdate) {
    HeldResources held;
    Status result = runSteps(rootText, installOnly, lockDirectory, cdn, view, held, repair, launcherUpdate);
    held.release();
    return result;
}

}  // namespace ulmor::launcher
