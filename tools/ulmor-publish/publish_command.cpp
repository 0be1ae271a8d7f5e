// ulmor-publish publish --key KEY --version V --package CLIENT.zip --cdn DIR [--init] [--valid-for DURATION]
//     [--clock-skew DURATION] [--channel stable] [--key-id ulmor-stable-1]
//     [--trust-key BASE64|FILE | --new-key | --add-key] [--patch-from OLD]... [--patch-from-last N]
//     [--rollout P] [--to REMOTE] [--force] [--launcher FILE --launcher-version V --launcher-platform P]...
#include <algorithm>
#include <optional>
#include <vector>

#include "base/quote.h"
#include "crypto/hashing_reader.h"
#include "package/client_package.h"
#include "package/version_number.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "tools/ulmor-publish/atomic_file.h"
#include "tools/ulmor-publish/channel_option.h"
#include "tools/ulmor-publish/client_check.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/delta_build.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/key_match.h"
#include "tools/ulmor-publish/launcher_builds.h"
#include "tools/ulmor-publish/manifest_signing.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/patch_build.h"
#include "tools/ulmor-publish/patch_sources.h"
#include "tools/ulmor-publish/private_key_file.h"
#include "tools/ulmor-publish/release_floor.h"
#include "tools/ulmor-publish/rollout_manifests.h"
#include "tools/ulmor-publish/scratch_folder.h"
#include "tools/ulmor-publish/validity.h"
#include "updater/channel.h"
#include "updater/launcher_path.h"
#include "updater/staged_release.h"

namespace ulmor::publish {

namespace {

// A patch package built in the scratch folder, to be copied beside the
// client package once every check has passed.
struct Patch {
    std::string from;  // the old version
    std::string file;
    updater::Artifact artifact;
};

struct Release {
    std::string version;
    std::string package;  // the archive given on the command line
    std::string cdn;
    std::string channel;  // the manifest written is the channel's
    std::string keyId;
    updater::Artifact artifact;
    std::vector<Patch> patches;
    std::vector<updater::Artifact> kept;           // patches the CDN folder's stable.json lists already
    std::vector<LauncherBuild> launchers;          // given with --launcher
    std::vector<updater::Artifact> keptLaunchers;  // launcher builds stable.json lists already
    std::optional<ScratchFolder> scratch;          // holds the patches
    std::string envelope;
    std::optional<SignedOffer> staged;  // with --rollout: the envelope staged beside the stable release
    KeyCheck keyCheck;
};

Status checkPackageSize(const Release& release) {
    if (release.artifact.Size <= package::kClientPackageLimit) return {};
    return fail("the package " + quote(release.package) + " is larger than " +
                std::to_string(package::kClientPackageLimit) + " bytes, the launcher's limit");
}

std::string releasePath(const Release& release) {
    return platform::joinPath({release.cdn, "releases", release.version, "client.zip"});
}

std::string manifestPath(const Release& release) { return manifestPathIn(release.cdn, release.channel); }

// A mistyped --cdn would start a new CDN folder and skip the comparison with
// the one that is live, so a new folder must be asked for.
Status checkCdnFolder(const Options& options) {
    const std::string cdn = options.get("cdn").value_or("");
    auto attributes = platform::linkAttributes(cdn);
    // A link is taken as the folder it leads to.
    if (attributes && (attributes->directory || attributes->link)) return {};
    if (!attributes && platform::isNotFound(attributes.error())) {
        if (options.has("init")) return {};
        return fail("the CDN folder " + quote(cdn) + " does not exist; give --init to start a new CDN");
    }
    if (!attributes) return fail(attributes.error());
    return fail("the CDN folder " + quote(cdn) + " is not a folder");
}

// A published version never changes: the launcher refuses a package of an
// installed version whose SHA-256 differs. Returns whether the same package
// is there already.
Result<bool> alreadyPublished(const Release& release) {
    const std::string target = releasePath(release);
    if (!platform::lookup(target)) return false;
    auto existing = describeArtifact(release.artifact.Path, target);
    if (!existing) return fail(existing.error());
    if (existing->SHA256 == release.artifact.SHA256) return true;
    return fail(quote(target) + " already holds another package; publish a new version instead");
}

// The copy must be the file that was checked and signed.
Status copySigned(const std::string& from, const std::string& to, const std::string& sha256) {
    if (auto made = platform::createDirectories(platform::parentPath(to), 0755); !made) return made;
    auto in = platform::File::openRead(from);
    if (!in) return fail(in.error());
    auto hash = crypto::Sha256::create();
    if (!hash) return fail(hash.error());
    platform::FileReader reader(*in);
    crypto::HashingReader hashing(reader, *std::move(hash));
    const auto unchanged = [&]() -> Status {
        if (hashing.finishHex() == sha256) return {};
        return fail("the package " + quote(from) + " changed while it was published");
    };
    return copyFileAtomically(to, hashing, unchanged);
}

Status copyPackage(const Release& release) {
    return copySigned(release.package, releasePath(release), release.artifact.SHA256);
}

Status copyPatches(const Release& release) {
    for (const Patch& patch : release.patches) {
        const std::string target = platform::joinPath({release.cdn, patch.artifact.Path});
        if (auto copied = copySigned(patch.file, target, patch.artifact.SHA256); !copied) return copied;
    }
    return {};
}

// A build already there is the same bytes: launcherBuilds() checked it.
Status copyLauncherBuilds(const Release& release) {
    for (const LauncherBuild& build : release.launchers) {
        const std::string target = platform::joinPath({release.cdn, build.artifact.Path});
        if (platform::lookup(target)) continue;
        if (auto copied = copySigned(build.file, target, build.artifact.SHA256); !copied) return copied;
    }
    return {};
}

std::string patchKind(const Patch& patch) { return patch.artifact.Path.contains("/delta-from-") ? "delta" : "patch"; }

// A patch that saves little costs the CDN space and the players a second
// download when it fails; the full package serves instead.
bool worthIt(std::uint64_t patchSize, const Release& release) {
    return patchSize * 10 < static_cast<std::uint64_t>(release.artifact.Size) * 6;
}

// Lists the patch at `file` when it is worth its space.
// For an estimate made before a patch is written: a quarter more than the
// limit leaves room for a package deflated at another level than the patch.
bool mayBeWorthIt(std::uint64_t estimate, const Release& release) { return worthIt(estimate * 4 / 5, release); }

Status offerPatch(std::string_view kind, const std::string& file, const Result<std::uint64_t>& size,
                  const std::string& from, Release& release) {
    if (!size) return fail(Error::wrap("the " + std::string(kind) + " from " + from, size.error()));
    if (!worthIt(*size, release)) {
        platform::writeStdout("no " + std::string(kind) + " from " + from + ": " + std::to_string(*size) +
                              " bytes, not below 60% of the client package\n");
        return platform::removeAll(file);
    }
    const std::string name = std::string(kind) + "-from-" + from + ".zip";
    auto artifact = describeArtifact("releases/" + release.version + "/" + name, file);
    if (!artifact) return fail(artifact.error());
    release.patches.push_back({from, file, *std::move(artifact)});
    return {};
}

// The per-file patch, when it can be worth its space: the new bytes it
// would carry are known before it is built, and a game that keeps its bytes
// in large pack files would pack them all again. The listed patch's size,
// or nothing when none is listed.
Result<std::optional<std::uint64_t>> preparePerFilePatch(const ReleaseTree& old, const ReleaseTree& next,
                                                         const std::string& from, const ScratchFolder& scratch,
                                                         Release& release) {
    if (const std::uint64_t least = leastPatchSize(old, next); !mayBeWorthIt(least, release)) {
        platform::writeStdout("no patch from " + from + ": about " + std::to_string(least) +
                              " bytes, not below 60% of the client package\n");
        return std::nullopt;
    }
    const std::string file = scratch.at("patch-from-" + from + ".zip");
    const std::size_t listed = release.patches.size();
    const auto size = buildPatch(old, next, file, scratch.at("applied"));
    if (auto st = offerPatch("patch", file, size, from, release); !st) return fail(st.error());
    if (release.patches.size() == listed) return std::nullopt;
    return *size;
}

// Both kinds of patch: the per-file one for every launcher, the delta for
// launchers that know it, which take it first; the delta only when it saves
// more than the patch (where no file is found in parts, it holds the same).
Status preparePatch(const ReleaseTree& next, const std::string& from, const ScratchFolder& scratch, Release& release) {
    auto old = unpackRelease(from, clientPackagePath(release.cdn, from), scratch.at("old"));
    if (!old) return fail(old.error());
    const auto patchSize = preparePerFilePatch(*old, next, from, scratch, release);
    if (!patchSize) return fail(patchSize.error());
    const std::string deltaFile = scratch.at("delta-from-" + from + ".zip");
    const auto mayBe = [&release](std::uint64_t estimate) { return mayBeWorthIt(estimate, release); };
    const auto delta = buildDelta({*old, next, deltaFile, scratch.at("applied")}, scratch.at("streams"), mayBe);
    (void)platform::removeAll(old->folder);
    if (!delta) return fail(Error::wrap("the delta from " + from, delta.error()));
    if (!delta->written) {
        platform::writeStdout("no delta from " + from + ": about " + std::to_string(delta->size) +
                              " bytes, not below 60% of the client package\n");
        return {};
    }
    if (const std::optional<std::uint64_t>& listed = *patchSize; listed && delta->size >= *listed) {
        return platform::removeAll(deltaFile);
    }
    return offerPatch("delta", deltaFile, delta->size, from, release);
}

Status preparePatches(const Options& options, Release& release) {
    auto sources = patchSources(options, release.cdn, release.version);
    if (!sources) return fail(sources.error());
    if (sources->empty()) return {};
    auto scratch = ScratchFolder::create();
    if (!scratch) return fail(scratch.error());
    auto next = unpackRelease(release.version, release.package, scratch->at("new"));
    if (!next) return fail(next.error());
    for (const std::string& from : *sources) {
        if (auto st = preparePatch(*next, from, *scratch, release); !st) return st;
    }
    release.scratch.emplace(*std::move(scratch));
    return {};
}

std::vector<updater::Artifact> artifactsOf(const Release& release) {
    std::vector<updater::Artifact> artifacts{release.artifact};
    for (const Patch& patch : release.patches) artifacts.push_back(patch.artifact);
    artifacts.insert(artifacts.end(), release.kept.begin(), release.kept.end());
    for (const LauncherBuild& build : release.launchers) artifacts.push_back(build.artifact);
    artifacts.insert(artifacts.end(), release.keptLaunchers.begin(), release.keptLaunchers.end());
    return artifacts;
}

bool builtNow(const Release& release, const std::string& path) {
    return std::ranges::any_of(release.patches, [&](const Patch& patch) { return patch.artifact.Path == path; });
}

// Publishing a release again (a new window, another patch) keeps the patches
// its stable.json lists: without them players download the whole package.
// Each one that cannot stay is named with the reason.
Status keepPublishedPatches(Release& release) {
    auto current = readCurrentManifest(manifestPath(release));
    if (!current) return fail(current.error());
    const std::optional<CurrentManifest>& found = *current;
    if (!found || found->manifest.Version != release.version) return {};
    const auto& listed = found->manifest.Artifacts;
    if (std::ranges::find(listed, release.artifact) == listed.end()) return {};
    for (const updater::Artifact& artifact : listed) {
        // Launcher builds stay by their own rule, whatever the version.
        if (artifact.Path == release.artifact.Path || builtNow(release, artifact.Path) ||
            updater::parseLauncherPath(artifact.Path)) {
            continue;
        }
        auto there = describeArtifact(artifact.Path, platform::joinPath({release.cdn, artifact.Path}));
        if (there && *there == artifact) {
            release.kept.push_back(artifact);
            platform::writeStdout("keeping " + artifact.Path + ", listed in " +
                                  updater::manifestFileName(release.channel) + "\n");
        } else {
            platform::writeStdout("dropping " + artifact.Path +
                                  ": the CDN folder no longer holds the file stable.json "
                                  "lists\n");
        }
    }
    return {};
}

// The new release goes to a share of the players: stable.json keeps naming
// the release it names now and lists the new one's manifest beside it.
Result<SignedOffer> stageBesideStable(const Release& release, unsigned percent, const ValidityWindow& window,
                                      const SigningKey& key) {
    auto state = readStagedCdn(release.cdn);
    if (!state) return fail(Error::wrap("--rollout needs a stable release to stage beside", state.error()));
    // Both manifests are signed by the one key, under its ID.
    state->stable.manifest.KeyID = release.keyId;
    return signOffer(release.cdn, state->stable, release.envelope, percent, window, key);
}

// A stable release replaces stable.json whole, and with it any staged
// release it offered: said, so that a hotfix never ends a rollout unseen.
void sayWhenRolloutEnds(const Release& release) {
    if (release.staged) return;
    auto current = readCurrentManifest(manifestPath(release));
    if (!current) return;
    const std::optional<CurrentManifest>& found = *current;
    if (!found) return;
    if (const auto offer = updater::findStagedRelease(found->manifest)) {
        platform::writeStdout("stable.json no longer stages " + offer->manifest.Path +
                              " (players who have that release keep it until a stable release passes it)\n");
    }
}

Status writeManifests(const Release& release) {
    if (release.staged) return writeOffer(release.cdn, *release.staged);
    sayWhenRolloutEnds(release);
    return writeFileAtomically(manifestPath(release), release.envelope);
}

Result<Release> prepare(const Options& options, const ValidityWindow& window) {
    // The options are there: the command line was checked for them.
    Release release;
    release.version = options.get("version").value_or("");
    release.package = options.get("package").value_or("");
    release.cdn = options.get("cdn").value_or("");
    release.channel = options.get("channel").value_or(std::string(kDefaultChannel));
    release.keyId = options.get("key-id").value_or(std::string(kDefaultKeyId));
    if (auto folder = checkCdnFolder(options); !folder) return fail(folder.error());
    if (auto number = package::versionNumber(release.version); !number) return fail(number.error());
    auto launchers = launcherBuilds(options, release.cdn);
    if (!launchers) return fail(launchers.error());
    release.launchers = *std::move(launchers);
    const std::string keyFile = options.get("key").value_or("");
    auto key = readPrivateKeyFile(keyFile);
    if (!key) return fail(key.error());
    auto matched = checkKeyMatch(options, *key, release.keyId, keyFile, manifestPath(release), options.has("init"));
    if (!matched) return fail(matched.error());
    release.keyCheck = *std::move(matched);
    auto artifact = describeArtifact("releases/" + release.version + "/client.zip", release.package);
    if (!artifact) return fail(artifact.error());
    release.artifact = *std::move(artifact);
    if (auto sized = checkPackageSize(release); !sized) return fail(sized.error());
    if (!options.has("force")) {
        if (auto floor = checkVersionFloor(release.cdn, release.version); !floor) {
            return fail(floor.error().text() + " (--force to publish it all the same)");
        }
        if (const auto remote = options.get("to")) {
            if (auto floor = checkLiveVersionFloor(*remote, release.version); !floor) {
                return fail(floor.error().text() + " (--force to publish it all the same)");
            }
        }
    }
    if (auto checked = checkClientPackage(release.package); !checked) return fail(checked.error());
    if (auto patched = preparePatches(options, release); !patched) return fail(patched.error());
    if (auto kept = keepPublishedPatches(release); !kept) return fail(kept.error());
    auto current = readCurrentManifest(manifestPath(release));
    if (!current) return fail(current.error());
    release.keptLaunchers = keptLauncherBuilds(*current, release.cdn, release.launchers);
    const updater::Manifest manifest{
        .Schema = std::string(updater::kManifestSchema),
        .Channel = release.channel,
        .Version = release.version,
        .IssuedAt = window.issued,
        .ExpiresAt = window.expires,
        .KeyID = release.keyId,
        .Artifacts = artifactsOf(release),
    };
    if (auto now = checkValidNow(manifest); !now) return fail(now.error());
    auto envelope = signManifest(manifest, *key);
    if (!envelope) return fail(envelope.error());
    release.envelope = *std::move(envelope);
    if (auto percent = options.get("rollout")) {
        auto staged = stageBesideStable(release, *parseRolloutPercent(*percent), window, *key);
        if (!staged) return fail(staged.error());
        release.staged = *std::move(staged);
    }
    return release;
}

}  // namespace

int publishCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {
        {"key"},
        {"version"},
        {"package"},
        {"cdn"},
        {.name = "init", .flag = true},
        {"valid-for"},
        {"clock-skew"},
        kChannelOption,
        {"key-id"},
        kTrustKeyOption,
        kNewKeyOption,
        kAddKeyOption,
        {.name = "patch-from", .repeatable = true},
        {"patch-from-last"},
        {.name = "force", .flag = true},
        {"to"},
        {.name = "launcher", .repeatable = true},
        {.name = "launcher-version", .repeatable = true},
        {.name = "launcher-platform", .repeatable = true},
        {"rollout"},
    };
    const auto usage = [](const Error& error) { return reportUsage("publish", error.text()); };
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return usage(options.error());
    for (const std::string_view name : {"key", "version", "package", "cdn"}) {
        if (auto given = options->require(name); !given) return usage(given.error());
    }
    auto window = validityWindow(*options);
    if (!window) return usage(window.error());
    if (auto count = patchFromLast(*options); !count) return usage(count.error());
    if (auto channel = channelOption(*options); !channel) return usage(channel.error());
    if (auto keyId = signingKeyId(*options); !keyId) return usage(keyId.error());
    if (auto percent = options->get("rollout")) {
        if (auto parsed = parseRolloutPercent(*percent); !parsed) return usage(parsed.error());
        if (options->get("channel").value_or("stable") != "stable") {
            return usage(Error("--rollout stages a release beside stable.json, not on another channel"));
        }
    }

    // Every check comes first; the CDN folder is touched only after all passed.
    auto release = prepare(*options, *window);
    if (!release) return reportFailure(release.error());
    auto published = alreadyPublished(*release);
    if (!published) return reportFailure(published.error());
    if (!*published) {
        if (auto copied = copyPackage(*release); !copied) return reportFailure(copied.error());
    }
    if (auto copied = copyPatches(*release); !copied) return reportFailure(copied.error());
    if (auto copied = copyLauncherBuilds(*release); !copied) return reportFailure(copied.error());
    if (auto written = writeManifests(*release); !written) return reportFailure(written.error());
    if (auto recorded = recordTrustKey(release->keyCheck); !recorded) {
        return reportFailure(recorded.error());
    }
    if (const std::optional<SignedOffer>& staged = release->staged) {
        platform::writeStdout("staged " + release->version + " for " + std::to_string(staged->percent) +
                              "% of players as " + updater::stagedManifestPath(staged->percent) + "\n");
    }
    platform::writeStdout("published " + release->version + " as " + release->artifact.Path + " (" +
                          std::to_string(release->artifact.Size) + " bytes, SHA-256 " + release->artifact.SHA256 +
                          ")\n");
    for (const Patch& patch : release->patches) {
        platform::writeStdout(patchKind(patch) + " from " + patch.from + " as " + patch.artifact.Path + " (" +
                              std::to_string(patch.artifact.Size) + " bytes, SHA-256 " + patch.artifact.SHA256 + ")\n");
    }
    for (const LauncherBuild& build : release->launchers) {
        platform::writeStdout("launcher " + build.version + " for " + build.platform + " as " + build.artifact.Path +
                              " (" + std::to_string(build.artifact.Size) + " bytes, SHA-256 " + build.artifact.SHA256 +
                              ")\n");
    }
    return kExitSuccess;
}

}  // namespace ulmor::publish
