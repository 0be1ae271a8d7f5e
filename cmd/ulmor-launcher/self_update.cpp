#include "cmd/ulmor-launcher/self_update.h"

#include <array>

#include "cmd/ulmor-launcher/download.h"
#include "cmd/ulmor-launcher/install.h"
#include "cmd/ulmor-launcher/version_report.h"
#include "crypto/random.h"
#include "package/version_number.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/own_executable.h"
#include "platform/run_program.h"
#include "platform/system_error.h"
#include "updater/launcher_path.h"
#include "updater/verify_artifact.h"

namespace ulmor::launcher {

namespace {

constexpr std::string_view kStagedKind = ".new-";
constexpr std::string_view kAsideKind = ".old-";
// More than any version report; a build that prints more is no launcher.
constexpr std::size_t kReportLimit = 4096;

// The version of a launcher build's path for `platform`, or nothing.
std::optional<std::string_view> launcherVersion(std::string_view path, std::string_view platform) {
    const auto build = updater::parseLauncherPath(path);
    if (!build || build->platform->name != platform) return std::nullopt;
    return build->version;
}

// The bytes pass to `out` as the integrity check reads them.
class CopyingReader final : public Reader {
public:
    CopyingReader(Reader& source, platform::File& out) : source_(source), out_(out) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        auto n = source_.read(data, size);
        if (n && *n > 0) {
            if (auto written = out_.write(std::string_view(data, *n)); !written) return fail(written.error());
        }
        return n;
    }

private:
    Reader& source_;
    platform::File& out_;
};

// The partial download of the client package stays while the launcher's
// is made: without it an interrupted client download would start over.
std::array<std::string, 2> clientPartialNames(const updater::Manifest& manifest) {
    const updater::Artifact* package = clientPackage(manifest);
    if (package == nullptr) return {};
    return {package->SHA256, package->SHA256 + ".json"};
}

// A silent download: the launcher is small, and the player's view belongs
// to the client's installation.
class QuietEvents final : public InstallEvents {};

void skipped(std::string_view version, const Error& error) {
    platform::writeStderr("Launcher update to " + std::string(version) + " skipped: " + error.text() + "\n");
}

}  // namespace

const updater::Artifact* newerLauncher(const updater::Manifest& manifest, std::string_view ownVersion,
                                       std::string_view platform) {
    const auto own = package::versionNumber(ownVersion);
    if (!own) return nullptr;
    const updater::Artifact* newest = nullptr;
    auto newestNumber = *own;
    for (const updater::Artifact& artifact : manifest.Artifacts) {
        const auto version = launcherVersion(artifact.Path, platform);
        if (!version) continue;
        const auto number = package::versionNumber(*version);
        if (number && *number > newestNumber) {
            newest = &artifact;
            newestNumber = *number;
        }
    }
    return newest;
}

Status acceptSignature(const platform::CodeSignature& running, const platform::CodeSignature& next) {
    if (!running.present) return {};
    if (!next.present) return fail("the new launcher carries no code signature");
    if (!next.trusted) return fail("the new launcher's code signature is not valid");
    if (next.signer != running.signer) return fail("the new launcher is signed by another certificate");
    return {};
}

LauncherUpdate::LauncherUpdate(std::string executable, std::string ownVersion)
    : executable_(std::move(executable)),
      ownVersion_(std::move(ownVersion)),
      folder_(platform::parentPath(executable_)) {
    const std::size_t separator = executable_.find_last_of(platform::kPathSeparator);
    const std::string name = separator == std::string::npos ? executable_ : executable_.substr(separator + 1);
    const std::size_t dot = name.rfind('.');
    stem_ = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    extension_ = name.substr(stem_.size());
}

std::string LauncherUpdate::sibling(std::string_view kind, std::uint32_t n) const {
    return platform::joinPath({folder_, stem_ + std::string(kind) + std::to_string(n) + extension_});
}

bool LauncherUpdate::isLeftover(std::string_view name) const {
    if (!name.starts_with(stem_) || !name.ends_with(extension_)) return false;
    name.remove_prefix(stem_.size());
    name.remove_suffix(extension_.size());
    if (!name.starts_with(kStagedKind) && !name.starts_with(kAsideKind)) return false;
    name.remove_prefix(kStagedKind.size());
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

void LauncherUpdate::removeLeftovers() const {
    auto entries = platform::listDirectory(folder_);
    if (!entries) return;
    for (const auto& entry : *entries) {
        // Only files: a folder of such a name was not made here.
        if (entry.kind != platform::EntryKind::Directory && isLeftover(entry.name)) {
            (void)platform::removeAll(platform::joinPath({folder_, entry.name}));
        }
    }
}

// A new file beside the executable, created exclusively (so never through a
// link planted under its name); a folder the player cannot write fails here,
// before anything is downloaded.
Result<StagedFile> LauncherUpdate::createStage() const {
    for (;;) {
        auto n = crypto::randomNumber();
        if (!n) return fail(n.error());
        std::string path = sibling(kStagedKind, *n);
        auto created = platform::File::createRegular(path, 0755, platform::File::Create::Exclusive);
        if (created) return StagedFile{std::move(path), *std::move(created)};
        if (!platform::isAlreadyExists(created.error())) return fail(created.error());
    }
}

// The checked download, copied into the staged file and checked again as
// it is copied.
Status LauncherUpdate::stage(std::string_view releaseRoot, const updater::Manifest& manifest,
                             const updater::Artifact& build, const ArtifactSource& source, StagedFile& staged) {
    QuietEvents events;
    const auto keep = clientPartialNames(manifest);
    auto downloaded = downloadArtifact(releaseRoot, build, source, events, {}, keep);
    if (!downloaded) return fail(downloaded.error());
    auto in = platform::File::openRegular(*downloaded);
    if (!in) return fail(in.error());
    platform::FileReader reader(*in);
    CopyingReader copying(reader, staged.file);
    if (auto copied = updater::VerifyArtifact(copying, build); !copied) return copied;
    // On the disk before the rename makes it the launcher.
    return staged.file.close(platform::Durability::Flush);
}

// The staged build must follow the running launcher's code signature (it
// is not even run otherwise), then run here and call itself the version the
// manifest lists: a build that claims another would offer to update again at
// every start.
Status LauncherUpdate::checkStaged(const std::string& staged, std::string_view version) const {
    auto running = platform::readCodeSignature(executable_);
    if (!running) return fail(running.error());
    auto next = platform::readCodeSignature(staged);
    if (!next) return fail(next.error());
    if (auto accepted = acceptSignature(*running, *next); !accepted) return accepted;
    const std::vector<std::string> args{"-version"};
    auto probe = platform::runForOutput(staged, args, kVersionProbeTimeout, kReportLimit);
    if (!probe) return fail(probe.error());
    const auto reported = reportedVersion(probe->output);
    if (probe->status != 0 || !reported) return fail("the new launcher does not report its version");
    if (*reported != version) {
        return fail("the new launcher reports version " + *reported + ", not " + std::string(version));
    }
    return {};
}

bool LauncherUpdate::replace(std::string_view releaseRoot, const updater::Manifest& manifest,
                             const ArtifactSource& source) {
    const updater::Artifact* build = newerLauncher(manifest, ownVersion_, platform::kLauncherPlatform);
    const auto listed = build == nullptr ? std::nullopt : launcherVersion(build->Path, platform::kLauncherPlatform);
    if (!listed) return false;
    const std::string version(*listed);
    auto staged = createStage();
    if (!staged) {
        skipped(version, staged.error());
        return false;
    }
    Status swapped = stage(releaseRoot, manifest, *build, source, *staged);
    if (swapped) swapped = checkStaged(staged->path, version);
    if (swapped) {
        auto n = crypto::randomNumber();
        swapped =
            n ? platform::replaceOwnExecutable(executable_, staged->path, sibling(kAsideKind, *n)) : fail(n.error());
    }
    if (!swapped) {
        staged->file = {};  // closed before it is deleted
        (void)platform::removeAll(staged->path);
        skipped(version, swapped.error());
        return false;
    }
    replaced_ = true;
    return true;
}

Result<int> LauncherUpdate::handOver(const std::vector<std::string>& args) const {
    const std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
    return platform::runProgram(executable_, rest);
}

}  // namespace ulmor::launcher
