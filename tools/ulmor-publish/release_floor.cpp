/*
 * Refuses a version that is below what a CDN already shows, once for the live CDN through rclone
 * and once for the local CDN folder. Both checks look at the stable manifest first and then at the
 * newest release under releases/, and the first one that is newer ends the check with an error
 * naming it. An equal version passes, so the same release can be signed or published again.
 */
#include "tools/ulmor-publish/release_floor.h"

#include <set>

#include "package/version_number.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/cdn_inventory.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/live_cdn.h"
#include "tools/ulmor-publish/patch_sources.h"
#include "tools/ulmor-publish/rclone.h"
#include "tools/ulmor-publish/scratch_folder.h"

namespace ulmor::publish {

namespace {

// Starts with a space because each caller puts it right after a comma.
std::string tooLow(std::string_view version) {
    return " newer than " + std::string(version) +
           "; launchers that installed it refuse to go back, so publish a higher version";
}

}  // namespace

Status checkLiveVersionFloor(const std::string& remote, std::string_view version, LiveFloor floor) {
    auto scratch = ScratchFolder::create();
    if (!scratch) return fail(scratch.error());
    auto live = readLiveCdnThrough(*scratch, remote);
    if (!live) return fail(live.error());
    const std::optional<std::string>& envelope = live->manifest;
    // A live CDN without a manifest sets no floor here, nor does one whose text does not parse;
    // the release folders below may still set one.
    const auto manifest = envelope ? parseCurrentManifest(*envelope) : std::nullopt;
    // With 1.4.0 live, 1.3.9 is refused, while 1.4.0 and 1.5.0 pass.
    if (manifest && package::isNewerVersion(manifest->manifest.Version, version)) {
        return fail("the live CDN publishes " + manifest->manifest.Version + "," + tooLow(version));
    }
    // The files of a staged release lie under releases/ too, so going on would refuse the lower
    // stable version that a rollout keeps naming.
    if (floor == LiveFloor::ManifestOnly) return {};
    auto files = remoteReleaseFiles(*scratch, remote);
    if (!files) return fail(files.error());
    std::set<std::string> versions;
    for (const auto& [release, names] : inventoryOf(*files)) versions.insert(release);
    const std::vector<std::string> sorted = newestFirst(versions);
    // The list starts with the newest release: if that one is not above the version, none is.
    if (!sorted.empty() && package::isNewerVersion(sorted.front(), version)) {
        return fail(below(remote, "releases/" + sorted.front()) + " is on the live CDN," + tooLow(version));
    }
    return {};
}

Status checkVersionFloor(std::string_view cdn, std::string_view version) {
    const std::string wanted = tooLow(version);
    auto current = readCurrentManifest(platform::joinPath({cdn, "stable.json"}));
    // A read error stops the check, while a folder with no manifest goes on to its releases.
    if (!current) return fail(current.error());
    if (const std::optional<CurrentManifest>& found = *current;
        found && package::isNewerVersion(found->manifest.Version, version)) {
        return fail("the CDN already publishes " + found->manifest.Version + "," + wanted);
    }
    auto releases = publishedReleases(cdn);
    if (!releases) return fail(releases.error());
    if (!releases->empty() && package::isNewerVersion(releases->front(), version)) {
        return fail("the CDN folder holds releases/" + releases->front() + "," + wanted);
    }
    return {};
}

}  // namespace ulmor::publish
