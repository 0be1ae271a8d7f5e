/*
 * Settles which release a root gets, the stable one or a staged one, and carries that choice
 * through installation. chooseRelease falls back to the stable manifest whenever the staged one
 * cannot be had or fails a check, so a bad rollout does not end the run. installChosen takes the
 * resulting ReleaseChoice and consults the rollout state of the release root, which it also
 * updates around the install.
 */
#include "cmd/ulmor-launcher/staged_rollout.h"

#include "cmd/ulmor-launcher/rollout_state.h"
#include "cmd/ulmor-launcher/run.h"
#include "package/version_number.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "updater/staged_release.h"

namespace ulmor::launcher {

namespace {

Result<updater::Manifest> fetchStaged(const updater::StagedRelease& staged, const updater::Manifest& stable,
                                      const ArtifactSource& source, const updater::TrustKeys& keys, updater::Time now) {
    auto body = source.fetch(source.baseUrl + staged.manifest.Path);
    if (!body) return fail(body.error());
    auto manifest = updater::VerifyStaged(**body, staged, keys, stable.Channel, now);
    if (!manifest) return fail(manifest.error());
    // An equal version is refused too: over stable 1.4.0, a staged 1.4.0 fails and 1.4.1 passes.
    if (!package::isNewerVersion(manifest->Version, stable.Version)) {
        return fail("staged release " + manifest->Version + " is not above the stable release " + stable.Version);
    }
    return manifest;
}

}  // namespace

ReleaseChoice chooseRelease(std::string_view releaseRoot, const updater::Manifest& stable, const ArtifactSource& source,
                            const updater::TrustKeys& keys, updater::Time now) {
    const auto staged = updater::findStagedRelease(stable);
    if (!staged) return {stable, false};
    const auto bucket = rolloutBucket(releaseRoot);
    // At 5 percent, bucket 4 takes the staged release and bucket 5 does not. Failing to get a
    // bucket counts as being outside the rollout.
    if (!bucket || *bucket >= staged->percent) return {stable, false};
    auto manifest = fetchStaged(*staged, stable, source, keys, now);
    if (!manifest) {
        platform::writeStdout("Staged release not used: " + manifest.error().text() + "\n");
        return {stable, false};
    }
    return {*std::move(manifest), true};
}

bool keepsStagedRelease(std::string_view releaseRoot, const Installed& record, const updater::Manifest& offered) {
    return !record.Version.empty() && package::isNewerVersion(record.Version, offered.Version) &&
           cameFromRollout(releaseRoot, record.Version);
}

Status installChosen(std::string_view releaseRoot, const Installed& record, const ReleaseChoice& choice,
                     IfInstalled ifInstalled, const std::function<Status(const updater::Manifest&)>& install) {
    if (keepsStagedRelease(releaseRoot, record, choice.manifest)) {
        if (ifInstalled == IfInstalled::Reinstall) {
            return fail("Ulmor " + record.Version + " came from a staged rollout that the CDN no longer offers " +
                        "here: it cannot be repaired until a stable release passes it");
        }
        return platform::lookup(platform::joinPath({releaseRoot, record.Version, kClientExecutable}));
    }
    // Recorded first, so a run that stops right after the install still leaves a release
    // keepsStagedRelease recognises. A failed write ends the run with nothing installed.
    if (choice.staged && !cameFromRollout(releaseRoot, choice.manifest.Version)) {
        if (auto recorded = recordRolloutRelease(releaseRoot, choice.manifest.Version); !recorded) return recorded;
    }
    if (auto installed = install(choice.manifest); !installed) return installed;
    // Dropped only after success: if the stable install fails, the staged release still in place
    // keeps its origin.
    if (!choice.staged) forgetRolloutRelease(releaseRoot);
    return {};
}

}  // namespace ulmor::launcher
