#include "cmd/ulmor-launcher/install.h"

#include <cmath>
#include <span>
#include <vector>

#include "cmd/ulmor-launcher/download.h"
#include "cmd/ulmor-launcher/early_unpack.h"
#include "cmd/ulmor-launcher/link_data.h"
#include "cmd/ulmor-launcher/loopback_tls.h"
#include "cmd/ulmor-launcher/partial_download.h"
#include "cmd/ulmor-launcher/patch_install.h"
#include "cmd/ulmor-launcher/release_files.h"
#include "cmd/ulmor-launcher/write_threads.h"
#include "crypto/random.h"
#include "package/client_package.h"
#include "package/early_unpack.h"
#include "package/unpack.h"
#include "package/version_number.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/fs.h"
#include "platform/system_error.h"

namespace ulmor::launcher {

namespace {

using platform::joinPath;

using package::kSettingsFile;

// The stage directory and everything in it go when the installation ends,
// however it ends; links inside are removed as links. A scanner still
// reading an unpacked file delays the deletion for a moment.
class StageDirectory {
public:
    explicit StageDirectory(std::string path) : path_(std::move(path)) {}
    ~StageDirectory() { (void)platform::removeAllRetrying(path_); }
    StageDirectory(const StageDirectory&) = delete;
    StageDirectory& operator=(const StageDirectory&) = delete;
    [[nodiscard]] std::string at(std::string_view name) const { return joinPath({path_, name}); }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

constexpr std::string_view kStagePrefix = ".stage-";

bool isStageName(std::string_view name) {
    if (!name.starts_with(kStagePrefix) || name.size() == kStagePrefix.size()) return false;
    name.remove_prefix(kStagePrefix.size());
    return name.find_first_not_of("0123456789") == std::string_view::npos;
}

// {root}/.stage-{n} for a random 32-bit n, drawn again while the name is taken.
Result<std::string> createStageDirectory(std::string_view releaseRoot) {
    for (;;) {
        auto n = crypto::randomNumber();
        if (!n) return fail(n.error());
        std::string path = joinPath({releaseRoot, std::string(kStagePrefix) + std::to_string(*n)});
        auto created = platform::createDirectory(path, 0700);
        if (created) return path;
        if (!platform::isAlreadyExists(created.error())) return fail(created.error());
    }
}

Status checkRequiredFiles(const std::string& runtime) {
    for (const std::string_view name : package::kRequiredClientFiles) {
        if (auto found = platform::lookup(joinPath({runtime, name})); !found) return found;
    }
    return {};
}

// Dravon.ini of the installed release, when it has one, replaces any that
// the package brought.
Status carryOverSettings(std::string_view releaseRoot, const Installed& record, const std::string& runtime) {
    if (record.Version.empty()) return {};
    auto settings = platform::readFile(joinPath({releaseRoot, record.Version, kSettingsFile}));
    if (!settings) {
        if (platform::isNotFound(settings.error())) return {};
        return fail(settings.error());
    }
    return platform::replaceFile(joinPath({runtime, kSettingsFile}), *settings, 0600, platform::Durability::Deferred);
}

// A folder already standing at {root}/{version} (left by an interrupted
// installation, or made by hand) is moved into the stage and goes with it:
// a rename never replaces a folder.
Status moveAsideExisting(const std::string& target, const StageDirectory& stage) {
    auto existing = platform::linkAttributes(target);
    if (!existing) {
        if (platform::isNotFound(existing.error())) return {};
        return fail(platform::fileError("stat", target, existing.error().systemCode()));
    }
    return platform::renameRetrying(target, stage.at("orphan"));
}

// Everything the installation needs besides the release root and the stage.
struct Job {
    const Installed& record;
    const Installed& next;
    const updater::Artifact& package;
    std::span<const updater::Artifact* const> patches;  // from the installed release, to be tried in order
    std::span<const std::string> keepBesidePackage;     // the listed patches' failure marks
    const ArtifactSource& source;
    InstallEvents& events;
    std::stop_token stop;
    package::WrittenFiles& written;  // the files of the new release, for its file record
    LoopbackIdentity& identity;      // the new release's, under way since the installation began
};

// What the early pass wrote while the package downloaded stays where the
// checked package describes it so; the rest is written now.
Status unpackPackage(const std::string& packageFile, const std::string& runtime, const package::EarlyFiles& early,
                     const Job& job) {
    const auto observer = [&job](const package::UnpackProgress& progress) { job.events.unpackProgress(progress); };
    job.written.clear();  // what a patch that was given up wrote is gone
    return package::unpackRest(packageFile, runtime, early, observer, job.stop, &job.written, writeThreads());
}

// The progress line and event of a download that begins.
void announce(std::string_view version, std::int64_t size, InstallEvents& events) {
    platform::writeStdout(progressLine(version, size));
    events.downloadStarted(version, static_cast<std::uint64_t>(size));
}

// What the launcher adds to a release's files before it goes live. Any
// fault here is the tree's: with a patch, the full package may mend it.
Status completeTree(std::string_view releaseRoot, const std::string& runtime, const Job& job) {
    // After the event, which ends the player's Cancel: one given before it
    // is honoured here, and none can come once the release is put in place.
    job.events.finishing();
    if (job.stop.stop_requested()) return fail(cancelledError());
    if (auto st = checkRequiredFiles(runtime); !st) return st;
    if (auto st = job.identity.write(runtime); !st) return st;
    if (auto st = carryOverSettings(releaseRoot, job.record, runtime); !st) return st;
    return linkData(runtime, releaseRoot);
}

// {stage}/runtime whole and completed from the full package.
Status buildFromPackage(std::string_view releaseRoot, const std::string& runtime, const Job& job) {
    announce(job.next.Version, job.package.Size, job.events);
    EarlyUnpack early(runtime, static_cast<std::uint64_t>(job.package.Size), job.stop, writeThreads());
    auto packageFile = downloadArtifact(releaseRoot, job.package, job.source, job.events, job.stop,
                                        job.keepBesidePackage, &early.listener());
    const package::EarlyFiles earlyFiles = early.finish(packageFile.has_value());
    if (!packageFile) return fail(packageFile.error());
    if (auto st = unpackPackage(*packageFile, runtime, earlyFiles, job); !st) return st;
    return completeTree(releaseRoot, runtime, job);
}

// {stage}/runtime whole and completed from `patch` (true) when every step
// after choosing it works; else its traces gone (false) for the next
// candidate. Only the player's stop ends the patch path as a fault.
Result<bool> buildFromListedPatch(std::string_view releaseRoot, const std::string& runtime, const Job& job,
                                  const updater::Artifact& patch, std::string_view instead) {
    announce(job.next.Version, patch.Size, job.events);
    job.written.clear();  // what a patch that was given up wrote is gone
    const PatchJob patchJob{releaseRoot, job.record, job.next.Version, patch,       job.keepBesidePackage,
                            job.source,  job.events, job.stop,         &job.written};
    Status patched = buildFromPatch(patchJob, runtime);
    if (patched) patched = completeTree(releaseRoot, runtime, job);
    if (patched) return true;
    if (patched.error().is(ErrorKind::Cancelled)) return fail(patched.error());
    if (auto st = abandonPatch(patchJob, runtime, patched.error(), instead); !st) return fail(st.error());
    return false;
}

// {stage}/runtime whole and completed: from the first patch that applies,
// else from the full package in the same run.
Status buildRuntime(std::string_view releaseRoot, const std::string& runtime, const Job& job) {
    for (std::size_t i = 0; i < job.patches.size(); ++i) {
        const bool last = i + 1 == job.patches.size();
        auto built = buildFromListedPatch(releaseRoot, runtime, job, *job.patches[i],
                                          last ? "downloading the full package" : "trying the next patch");
        if (!built) return fail(built.error());
        if (*built) return {};
    }
    return buildFromPackage(releaseRoot, runtime, job);
}

Status installInto(std::string_view releaseRoot, const StageDirectory& stage, const Job& job) {
    const std::string runtime = stage.at("runtime");
    const std::string target = joinPath({releaseRoot, job.next.Version});
    if (auto st = buildRuntime(releaseRoot, runtime, job); !st) return st;
    // Every file of the new release was written Deferred. On the disk before
    // the record names it: after a power cut the record must never point at
    // a release whose files read back as zeros, which no later run repairs.
    if (auto st = platform::flushDeferred(runtime); !st) return st;
    if (auto st = moveAsideExisting(target, stage); !st) return st;
    // Scanners open the freshly unpacked .exe and .dll files, and a folder
    // with an open file inside cannot be renamed: the move waits for them.
    if (auto st = platform::renameRetrying(runtime, target); !st) return st;
    if (auto st = platform::flushFolderEntries(releaseRoot); !st) return st;
    if (auto st = writeRecord(releaseRoot, stage.path(), job.next); !st) return st;
    // Only a repair reads it, and one without it installs the release again:
    // its failure fails nothing.
    (void)writeReleaseFiles(releaseRoot, stage.path(), {job.next, std::move(job.written)});
    // Until here a stopped or failed installation kept the download for
    // the next attempt.
    removePartialDownloads(releaseRoot);
    return {};
}

}  // namespace

const updater::Artifact* clientPackage(const updater::Manifest& manifest) {
    const std::string path = "releases/" + manifest.Version + "/client.zip";
    const updater::Artifact* selected = nullptr;
    for (const auto& artifact : manifest.Artifacts) {
        if (artifact.Path == path) selected = &artifact;
    }
    return selected;
}

std::string progressLine(std::string_view version, std::int64_t size) {
    // nearbyint rounds to nearest with ties to even in the default mode.
    const double mebibytes = std::nearbyint(static_cast<double>(size) / 1048576.0);
    return "Downloading Ulmor " + std::string(version) + " (" + std::to_string(static_cast<long long>(mebibytes)) +
           " MiB)\n";
}

void removeLeftoverStages(std::string_view releaseRoot) {
    auto entries = platform::listDirectory(releaseRoot);
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (isStageName(entry.name)) (void)platform::removeAll(joinPath({releaseRoot, entry.name}));
    }
}

Status install(std::string_view releaseRoot, Installed& record, const updater::Manifest& manifest,
               const ArtifactSource& source, InstallEvents& events, std::stop_token stop, IfInstalled ifInstalled) {
    const auto wanted = package::versionNumber(manifest.Version);
    if (!wanted) return fail(wanted.error());
    const updater::Artifact* package = clientPackage(manifest);
    if (package == nullptr ||
        static_cast<std::uint64_t>(package->Size) > static_cast<std::uint64_t>(package::kClientPackageLimit)) {
        return fail("missing or oversized client package");
    }
    if (!record.Version.empty()) {
        const auto current = package::versionNumber(record.Version);
        if (!current) return fail(current.error());
        if (*current > *wanted || (*current == *wanted && record.SHA256 != package->SHA256)) {
            return fail("release rollback or version conflict");
        }
        if (*current == *wanted && ifInstalled == IfInstalled::Keep) {
            // A run killed just after recording this release left its download.
            removePartialDownloads(releaseRoot);
            // Already installed: only its executable is looked up, nothing repaired.
            return platform::lookup(joinPath({releaseRoot, record.Version, "Ulmor.exe"}));
        }
    }

    LoopbackIdentity identity;
    auto stagePath = createStageDirectory(releaseRoot);
    if (!stagePath) return fail(stagePath.error());
    const StageDirectory stage(std::move(*stagePath));
    const Installed next{manifest.Version, package->SHA256};
    std::vector<std::string> keep;
    std::vector<const updater::Artifact*> patches;
    for (const updater::Artifact* patch : listedPatches(manifest, record)) {
        keep.push_back(failedPatchMark(*patch));
        if (usePatch(releaseRoot, *patch, *package)) patches.push_back(patch);
    }
    package::WrittenFiles written;
    const Job job{record, next, *package, patches, keep, source, events, std::move(stop), written, identity};
    if (auto st = installInto(releaseRoot, stage, job); !st) return st;
    record = next;
    return {};
}

}  // namespace ulmor::launcher
