#include "cmd/ulmor-launcher/patch_install.h"

#include <string>

#include "cmd/ulmor-launcher/download.h"
#include "cmd/ulmor-launcher/partial_download.h"
#include "package/patch_apply.h"
#include "platform/console.h"
#include "platform/fs.h"

namespace ulmor::launcher {

namespace {

Status applyDownloaded(const PatchJob& job, std::string_view runtime) {
    auto patchFile = downloadArtifact(job.releaseRoot, job.patch, job.source, job.events, job.stop);
    if (!patchFile) return fail(patchFile.error());
    if (job.stop.stop_requested()) return fail(cancelledError());
    const std::string installed = platform::joinPath({job.releaseRoot, job.record.Version});
    const package::PatchBase base{job.record.Version, job.record.SHA256, installed};
    const auto observer = [&job](const package::UnpackProgress& progress) { job.events.unpackProgress(progress); };
    return package::applyPatch(*patchFile, base, runtime, observer, job.stop, job.written);
}

}  // namespace

const updater::Artifact* patchFor(const updater::Manifest& manifest, const Installed& record) {
    if (record.Version.empty()) return nullptr;
    const std::string path = "releases/" + manifest.Version + "/patch-from-" + record.Version + ".zip";
    const updater::Artifact* selected = nullptr;
    for (const auto& artifact : manifest.Artifacts) {
        if (artifact.Path == path) selected = &artifact;
    }
    return selected;
}

Result<bool> buildFromPatch(const PatchJob& job, std::string_view runtime) {
    const Status applied = applyDownloaded(job, runtime);
    if (applied) return true;
    // A player's stop ends the installation; every other fault only ends
    // the patch path: the full package repairs whatever caused it.
    if (applied.error().is(ErrorKind::Cancelled)) return fail(applied.error());
    platform::writeStdout("Patch not used (" + applied.error().text() + "); downloading the full package\n");
    if (auto removed = platform::removeAllRetrying(runtime); !removed) return fail(removed.error());
    removePartialDownloads(job.releaseRoot);  // the patch, whether or not it ever arrived
    return false;
}

}  // namespace ulmor::launcher
