/*
 * Finds the patches a manifest offers for the installed release, builds the new tree from one, and
 * clears up after one that failed. listedPatches gives the candidates and usePatch decides on
 * each; abandonPatch leaves the mark that makes usePatch refuse the same patch later. That mark
 * lies on disk under the release root, so the refusal also holds in later runs while the mark is
 * there.
 */
#include "cmd/ulmor-launcher/patch_install.h"

#include <string>

#include "cmd/ulmor-launcher/download.h"
#include "cmd/ulmor-launcher/partial_download.h"
#include "cmd/ulmor-launcher/write_threads.h"
#include "package/patch_apply.h"
#include "platform/console.h"
#include "platform/fs.h"

namespace ulmor::launcher {

namespace {

// The last match wins; null means none. The pointer refers into `manifest`, so it is valid only
// while that artifact list stands unchanged.
const updater::Artifact* listed(const updater::Manifest& manifest, const std::string& path) {
    const updater::Artifact* selected = nullptr;
    for (const auto& artifact : manifest.Artifacts) {
        if (artifact.Path == path) selected = &artifact;
    }
    return selected;
}

}  // namespace

std::vector<const updater::Artifact*> listedPatches(const updater::Manifest& manifest, const Installed& record) {
    std::vector<const updater::Artifact*> patches;
    // Without an installed version there is no tree to patch from.
    if (record.Version.empty()) return patches;
    for (const std::string_view kind : {"delta", "patch"}) {
        const std::string path =
            "releases/" + manifest.Version + "/" + std::string(kind) + "-from-" + record.Version + ".zip";
        if (const updater::Artifact* patch = listed(manifest, path); patch != nullptr) patches.push_back(patch);
    }
    return patches;
}

bool usePatch(std::string_view releaseRoot, const updater::Artifact& patch, const updater::Artifact& package) {
    // The size test comes first, so a patch that is not smaller costs no file lookup.
    return patch.Size < package.Size && !hasPatchFailed(releaseRoot, patch) &&
           !hasPartialDownload(releaseRoot, package);
}

Status buildFromPatch(const PatchJob& job, std::string_view runtime) {
    auto patchFile = downloadArtifact(job.releaseRoot, job.patch, job.source, job.events, job.stop, job.keep);
    if (!patchFile) return fail(patchFile.error());
    // A stop that arrives as the download finishes is reported as a cancellation here, before any
    // patching starts.
    if (job.stop.stop_requested()) return fail(cancelledError());
    const std::string installed = platform::joinPath({job.releaseRoot, job.record.Version});
    const package::PatchBase base{job.record.Version, job.record.SHA256, installed};
    const auto observer = [&job](const package::UnpackProgress& progress) { job.events.unpackProgress(progress); };
    return package::applyPatch(*patchFile, base, runtime, observer, job.stop, job.written, writeThreads());
}

Status abandonPatch(const PatchJob& job, std::string_view runtime, const Error& why, std::string_view instead) {
    platform::writeStdout("Patch not used (" + why.text() + "); " + std::string(instead) + "\n");
    // Marked before anything else goes: a run killed from here on still
    // takes the package next time. The patch's bytes go as the package's
    // download opens its partial.
    markPatchFailed(job.releaseRoot, job.patch);
    return platform::removeAllRetrying(runtime);
}

}  // namespace ulmor::launcher
