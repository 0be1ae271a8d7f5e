#include "tools/ulmor-publish/release_floor.h"

#include "package/version_number.h"
#include "platform/fs.h"
#include "tools/ulmor-publish/current_manifest.h"
#include "tools/ulmor-publish/patch_sources.h"

namespace ulmor::publish {

namespace {

bool newer(std::string_view than, std::string_view version) {
    auto a = package::versionNumber(than);
    auto b = package::versionNumber(version);
    return a && b && *a > *b;
}

}  // namespace

Status checkVersionFloor(std::string_view cdn, std::string_view version) {
    const std::string wanted = " newer than " + std::string(version) +
                               "; launchers that installed it refuse to go back, so publish a higher version";
    auto current = readCurrentManifest(platform::joinPath({cdn, "stable.json"}));
    if (!current) return fail(current.error());
    if (const std::optional<CurrentManifest>& found = *current; found && newer(found->manifest.Version, version)) {
        return fail("the CDN already publishes " + found->manifest.Version + "," + wanted);
    }
    auto releases = publishedReleases(cdn);
    if (!releases) return fail(releases.error());
    if (!releases->empty() && newer(releases->front(), version)) {
        return fail("the CDN folder holds releases/" + releases->front() + "," + wanted);
    }
    return {};
}

}  // namespace ulmor::publish
