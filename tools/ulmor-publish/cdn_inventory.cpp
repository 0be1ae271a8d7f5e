/*
 * Works out which releases a CDN folder holds and which of them must stay. Paths, for example
 * those listed from the local folder, are grouped by version into an inventory. The set to keep
 * combines the live release, an optional extra version, the versions that the live patches start
 * from, and the newest few by number.
 */
#include "tools/ulmor-publish/cdn_inventory.h"

#include <algorithm>

#include "package/version_number.h"
#include "platform/directory.h"
#include "platform/fs.h"
#include "platform/system_error.h"

namespace ulmor::publish {

namespace {

constexpr std::string_view kReleases = "releases/";
constexpr std::string_view kPatchPrefix = "patch-from-";
constexpr std::string_view kPatchSuffix = ".zip";

package::VersionNumber numberOf(const std::string& version) { return package::versionNumber(version).value_or(0); }

// A missing folder counts as empty, while other listing errors are passed on. A CDN folder without
// any releases yet therefore gives an empty list.
Result<std::vector<platform::DirectoryEntry>> entriesOf(const std::string& folder) {
    auto entries = platform::listDirectory(folder);
    if (!entries && platform::isNotFound(entries.error())) return std::vector<platform::DirectoryEntry>{};
    return entries;
}

}  // namespace

// "releases/1.4.0/client.zip" is stored as "client.zip" under "1.4.0". Paths outside releases/,
// files directly in it and folders whose name is no version number are left out. Duplicate paths
// stay duplicated.
Inventory inventoryOf(const std::vector<std::string>& paths) {
    Inventory inventory;
    for (const std::string& path : paths) {
        if (!path.starts_with(kReleases)) continue;
        const std::string rest = path.substr(kReleases.size());
        const auto slash = rest.find('/');
        if (slash == std::string::npos) continue;
        const std::string version = rest.substr(0, slash);
        if (!package::versionNumber(version)) continue;
        inventory[version].push_back(rest.substr(slash + 1));
    }
    for (auto& [version, files] : inventory) std::ranges::sort(files);
    return inventory;
}

// Looks one level into each release folder and does not test its name as a version; inventoryOf
// does that filtering.
Result<std::vector<std::string>> localReleaseFiles(std::string_view cdn) {
    const std::string releases = platform::joinPath({cdn, "releases"});
    auto versions = entriesOf(releases);
    if (!versions) return fail(versions.error());
    std::vector<std::string> paths;
    for (const platform::DirectoryEntry& version : *versions) {
        if (version.kind != platform::EntryKind::Directory) continue;
        auto files = entriesOf(platform::joinPath({releases, version.name}));
        if (!files) return fail(files.error());
        for (const platform::DirectoryEntry& file : *files) {
            paths.push_back(std::string(kReleases) + version.name + "/" + file.name);
        }
    }
    return paths;
}

// Sorts by parsed number because the set's text order would put "1.10.0" before "1.9.0". A version
// that does not parse counts as 0.
std::vector<std::string> newestFirst(const std::set<std::string>& versions) {
    std::vector<std::string> sorted(versions.begin(), versions.end());
    std::ranges::sort(sorted, std::ranges::greater{}, numberOf);
    return sorted;
}

std::set<std::string> releasesToKeep(const updater::Manifest& live, std::string_view alsoKeep,
                                     const std::set<std::string>& versions, std::size_t keep) {
    std::set<std::string> kept{live.Version};
    if (!alsoKeep.empty()) kept.emplace(alsoKeep);
    const std::string folder = std::string(kReleases) + live.Version + "/";
    for (const updater::Artifact& artifact : live.Artifacts) {
        // releases/LIVE/patch-from-OLD.zip starts from OLD.
        if (!artifact.Path.starts_with(folder)) continue;
        // "patch-from-1.3.2.zip" has 20 characters; taking off 11 for the prefix and 4 for the
        // suffix leaves the 5 of "1.3.2". Prefix and suffix cannot overlap, so the length never
        // goes below zero.
        const std::string_view name = std::string_view(artifact.Path).substr(folder.size());
        if (name.starts_with(kPatchPrefix) && name.ends_with(kPatchSuffix)) {
            kept.emplace(name.substr(kPatchPrefix.size(), name.size() - kPatchPrefix.size() - kPatchSuffix.size()));
        }
    }
    const std::vector<std::string> sorted = newestFirst(versions);
    // The live release uses up one of these places when it is among the newest. With keep at 0,
    // only the versions gathered above remain.
    for (std::size_t i = 0; i < sorted.size() && i < keep; ++i) kept.insert(sorted[i]);
    return kept;
}

}  // namespace ulmor::publish
