#include "cmd/ulmor-launcher/update_check.h"

#include <chrono>
#include <string>

#include "cmd/ulmor-launcher/fetch.h"
#include "cmd/ulmor-launcher/install.h"
#include "cmd/ulmor-launcher/key_floor.h"
#include "cmd/ulmor-launcher/self_update.h"
#include "cmd/ulmor-launcher/staged_rollout.h"
#include "cmd/ulmor-launcher/trust_keys.h"
#include "crypto/init.h"
#include "platform/console.h"
#include "updater/channel.h"
#include "updater/key_ratchet.h"
#include "updater/time.h"
#include "updater/verify.h"

namespace ulmor::launcher {

namespace {

constexpr char kOfflineNotice[] = "Network unavailable. Starting the installed release.\n";
constexpr char kCancelledNotice[] = "Update cancelled. Starting the installed release.\n";

// The run's one CDN client: every request of the update check goes through it.
ArtifactSource cdnSource(const std::shared_ptr<const CdnClient>& client, const CdnSettings& cdn) {
    return {
        std::string(cdn.baseUrl),
        [client](std::string_view url) -> Result<std::unique_ptr<Reader>> {
            auto body = client->fetch(url);
            if (!body) return fail(body.error());
            return std::unique_ptr<Reader>(std::move(*body));
        },
        [client](std::string_view url, const platform::HttpRequest& request) { return client->request(url, request); }};
}

// The signed manifest of the build's channel, fetched and verified while
// the view may show the check; the player's cancel stops it.
Result<updater::Manifest> checkManifest(const CdnClient& client, const CdnSettings& cdn, const updater::TrustKeys& keys,
                                        updater::Time now, std::unique_ptr<Reader>& manifestBody,
                                        const std::stop_token& stop) {
    auto body = client.fetch(std::string(cdn.baseUrl) + updater::manifestFileName(cdn.channel), stop);
    if (!body) return fail(body.error());
    manifestBody = std::move(*body);
    return updater::Verify(*manifestBody, keys, cdn.channel, now);
}

// The newer of the keys that signed what this run verified: a staged release
// signed under a newer key than stable.json's retires the older keys too.
const std::string& newestKeyId(const updater::Manifest& stable, const ReleaseChoice& choice) {
    const auto number = [](const std::string& keyId) { return updater::keyNumber(keyId).value_or(0); };
    const bool stagedIsNewer = choice.staged && number(choice.manifest.KeyID) > number(stable.KeyID);
    return stagedIsNewer ? choice.manifest.KeyID : stable.KeyID;
}

// Everything the CDN is asked for: the manifest, verified, then what it names.
Status checkAndInstall(std::string_view releaseRoot, Installed& record, std::unique_ptr<Reader>& manifestBody,
                       const CdnSettings& cdn, const updater::TrustKeys& builtIn, InstallView& view,
                       IfInstalled ifInstalled, LauncherUpdate* launcherUpdate) {
    const auto client = std::make_shared<const CdnClient>(cdn.requestTimeout, cdn.stallTimeout);
    // Keys below the one this root last verified are retired here.
    const KeyFloor floor = readKeyFloor(releaseRoot);
    const updater::TrustKeys keys = updater::keysFromFloor(builtIn, floor.number);
    const auto now = updater::Time::fromSystemClock(std::chrono::system_clock::now());
    const std::stop_token stop = view.checkStarts();
    auto manifest = checkManifest(*client, cdn, keys, now, manifestBody, stop);
    const ArtifactSource source = cdnSource(client, cdn);
    const bool choose = manifest && !stop.stop_requested();
    const ReleaseChoice choice = choose ? chooseRelease(releaseRoot, *manifest, source, keys, now) : ReleaseChoice{};
    view.checkEnded();
    // A manifest that came with the player's cancel installs nothing.
    if (stop.stop_requested()) return fail(cancelledError());
    if (!manifest) return fail(manifest.error());
    if (auto raised = raiseKeyFloor(releaseRoot, floor, newestKeyId(*manifest, choice)); !raised) return raised;

    if (launcherUpdate != nullptr && launcherUpdate->replace(releaseRoot, *manifest, source)) return {};
    return installChosen(releaseRoot, record, choice, ifInstalled, [&](const updater::Manifest& chosen) {
        return installShown(
            [&](InstallEvents& events, std::stop_token attemptStop) {
                return install(releaseRoot, record, chosen, source, events, std::move(attemptStop), ifInstalled);
            },
            view, record.Version);
    });
}

// A failure of this machine (the disk, the OS) is no fault of the CDN's.
bool isCdnFault(const Error& error) { return !error.is(ErrorKind::System); }

}  // namespace

Status updateCheck(std::string_view releaseRoot, Installed& record, std::unique_ptr<Reader>& manifestBody,
                   const CdnSettings& cdn, bool installOnly, InstallView& view, IfInstalled ifInstalled,
                   LauncherUpdate* launcherUpdate) {
    auto keys = builtInTrustKeys(cdn);
    if (!keys) return fail(keys.error());
    if (auto ready = crypto::initialise(); !ready) return ready;

    auto checked = checkAndInstall(releaseRoot, record, manifestBody, cdn, *keys, view, ifInstalled, launcherUpdate);
    if (checked || record.Version.empty() || ifInstalled == IfInstalled::Reinstall) return checked;
    // The player saw the update fail and chose to play what is installed.
    if (view.playChosen()) {
        platform::writeStdout("Update failed: " + checked.error().text() + ". Starting the installed release.\n");
        return {};
    }
    // The player stopped the update, not the CDN: the installed release plays.
    if (checked.error().is(ErrorKind::Cancelled)) {
        platform::writeStdout(kCancelledNotice);
        return {};
    }
    // Only a CDN that cannot be reached falls back; an answer such as 404 is
    // a broken CDN, not a missing network.
    if (!manifestBody && checked.error().is(ErrorKind::Transport)) {
        platform::writeStdout(kOfflineNotice);
        return {};
    }
    // A build may choose to keep players playing through a broken CDN; a
    // script that only installs still learns of it.
    if (cdn.startInstalledOnCdnFault && !installOnly && isCdnFault(checked.error())) {
        platform::writeStdout("CDN error: " + checked.error().text() + ". Starting the installed release.\n");
        return {};
    }
    return checked;
}

}  // namespace ulmor::launcher
