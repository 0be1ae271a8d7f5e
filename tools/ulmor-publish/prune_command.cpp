// ulmor-publish prune --cdn DIR --to REMOTE --keep N [--dry-run]
//
// A CDN only grows: every upload adds a release. Pruning removes the
// releases no launcher needs any more, judged by the live stable.json: it
// keeps the live release, the releases its patches start from, the one the
// CDN folder is about to publish and the N newest. The CDN folder goes
// first, so that the next upload does not bring a pruned release back, then
// the remote. A file the live manifest names is never removed, nor one the
// live development.json names: testers' launchers install from it.
#include <algorithm>
#include <charconv>
#include <set>

#include "base/quote.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/cdn_inventory.h"
#include "tools/ulmor-publish/commands.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/exit_status.h"
#include "tools/ulmor-publish/live_cdn.h"
#include "tools/ulmor-publish/options.h"
#include "tools/ulmor-publish/rclone.h"
#include "updater/channel.h"

namespace ulmor::publish {

namespace {

struct Prune {
    std::string cdn;
    std::string remote;
    bool dryRun = false;
    std::size_t keep = 0;
    updater::Manifest live;
    std::vector<updater::Artifact> development;  // what the live development.json names, if any
    std::string upcoming;                        // the CDN folder's stable.json version
    Inventory local;
    Inventory onRemote;
};

Result<std::size_t> keepCount(const Options& options) {
    const std::string text = options.get("keep").value_or("");
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || text.size() > 9 || error != std::errc() || end != text.data() + text.size()) {
        return fail("--keep: expected a count of releases, not " + quote(text));
    }
    return count;
}

Status survey(const ScratchFolder& scratch, Prune& prune) {
    auto live = readLiveCdnThrough(scratch, prune.remote);
    if (!live) return fail(live.error());
    const std::optional<std::string>& envelope = live->manifest;
    auto manifest = envelope ? parseCurrentManifest(*envelope) : std::nullopt;
    if (!manifest) return fail(prune.remote + " holds no stable.json to judge what players need; nothing pruned");
    prune.live = std::move(manifest->manifest);
    auto development =
        readLiveCdnThrough(scratch, prune.remote, updater::manifestFileName(updater::kDevelopmentChannel));
    if (!development) return fail(development.error());
    if (const std::optional<std::string>& bytes = development->manifest) {
        if (auto named = parseCurrentManifest(*bytes)) prune.development = std::move(named->manifest.Artifacts);
    }
    auto upcoming = readCurrentManifest(platform::joinPath({prune.cdn, "stable.json"}));
    if (!upcoming) return fail(upcoming.error());
    if (const std::optional<CurrentManifest>& next = *upcoming) prune.upcoming = next->manifest.Version;
    auto local = localReleaseFiles(prune.cdn);
    if (!local) return fail(local.error());
    prune.local = inventoryOf(*local);
    auto remote = remoteReleaseFiles(scratch, prune.remote);
    if (!remote) return fail(remote.error());
    prune.onRemote = inventoryOf(*remote);
    return {};
}

// True when a live manifest names a file of the release: then it stays,
// whatever the rules above say.
bool liveNeeds(const Prune& prune, const std::string& version) {
    const std::string folder = "releases/" + version + "/";
    const auto inFolder = [&](const updater::Artifact& artifact) { return artifact.Path.starts_with(folder); };
    return std::ranges::any_of(prune.live.Artifacts, inFolder) || std::ranges::any_of(prune.development, inFolder);
}

Status removeLocal(const Prune& prune, const std::string& version) {
    platform::writeStdout(std::string(prune.dryRun ? "would remove" : "removing") + " releases/" + version + "/ from " +
                          prune.cdn + "\n");
    if (prune.dryRun) return {};
    return platform::removeAll(platform::joinPath({prune.cdn, "releases", version}));
}

Status removeRemote(const Prune& prune, const std::string& version) {
    const std::string target = below(prune.remote, "releases/" + version);
    platform::writeStdout(std::string(prune.dryRun ? "would remove " : "removing ") + target + "/\n");
    if (prune.dryRun) return {};
    return rclone({"purge", target});
}

Status run(const Prune& prune) {
    std::set<std::string> versions;
    for (const Inventory* inventory : {&prune.local, &prune.onRemote}) {
        for (const auto& [version, files] : *inventory) versions.insert(version);
    }
    const std::set<std::string> kept = releasesToKeep(prune.live, prune.upcoming, versions, prune.keep);
    std::string keptText;
    for (const std::string& version : newestFirst(kept)) keptText += " " + version;
    platform::writeStdout("keeping" + keptText + " (live: " + prune.live.Version + ")\n");
    std::vector<std::string> oldestFirst = newestFirst(versions);
    std::ranges::reverse(oldestFirst);
    std::erase_if(oldestFirst, [&](const std::string& v) { return kept.contains(v) || liveNeeds(prune, v); });
    for (const std::string& version : oldestFirst) {
        if (!prune.local.contains(version)) continue;
        if (auto removed = removeLocal(prune, version); !removed) return removed;
    }
    for (const std::string& version : oldestFirst) {
        if (!prune.onRemote.contains(version)) continue;
        if (auto removed = removeRemote(prune, version); !removed) return removed;
    }
    if (oldestFirst.empty()) platform::writeStdout("nothing to prune\n");
    return {};
}

}  // namespace

int pruneCommand(std::span<const std::string> args) {
    static constexpr OptionRule kOptions[] = {{"cdn"}, {"to"}, {"keep"}, {.name = "dry-run", .flag = true}};
    const auto usage = [](const Error& error) { return reportUsage("prune", error.text()); };
    auto options = Options::parse(args, kOptions, 0);
    if (!options) return usage(options.error());
    for (const std::string_view name : {"cdn", "to", "keep"}) {
        if (auto given = options->require(name); !given) return usage(given.error());
    }
    auto keep = keepCount(*options);
    if (!keep) return usage(keep.error());
    Prune prune;
    prune.cdn = options->get("cdn").value_or("");
    prune.remote = options->get("to").value_or("");
    prune.dryRun = options->has("dry-run");
    prune.keep = *keep;

    auto scratch = ScratchFolder::create();
    if (!scratch) return reportFailure(scratch.error());
    if (auto surveyed = survey(*scratch, prune); !surveyed) return reportFailure(surveyed.error());
    if (auto pruned = run(prune); !pruned) return reportFailure(pruned.error());
    return kExitSuccess;
}

}  // namespace ulmor::publish
