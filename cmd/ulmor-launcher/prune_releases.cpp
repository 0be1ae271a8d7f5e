#include "cmd/ulmor-launcher/prune_releases.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cmd/ulmor-launcher/release_files.h"
#include "package/version_number.h"
#include "platform/directory.h"
#include "platform/fs.h"

namespace ulmor::launcher {

namespace {

using platform::joinPath;

constexpr std::string_view kPrunedPrefix = ".pruned-";

struct Release {
    package::VersionNumber number = 0;
    std::string name;
};

// Folders and links named by a stable version; a file of that name is no
// release and is left alone.
std::vector<Release> releasesIn(const std::vector<platform::DirectoryEntry>& entries) {
    std::vector<Release> releases;
    for (const auto& entry : entries) {
        if (entry.kind != platform::EntryKind::Directory && entry.kind != platform::EntryKind::Link) continue;
        if (auto number = package::versionNumber(entry.name)) releases.push_back({*number, entry.name});
    }
    return releases;
}

// Every release but the active one and the keep - 1 newest below it, newest
// first. A release newer than the active one was never recorded (an
// installation stopped after its move) and goes too.
std::vector<Release> releasesToRemove(std::vector<Release> releases, package::VersionNumber active, unsigned keep) {
    std::ranges::sort(releases, [](const Release& a, const Release& b) { return a.number > b.number; });
    std::vector<Release> removed;
    unsigned olderKept = 0;
    for (auto& release : releases) {
        if (release.number == active) continue;
        if (release.number < active && olderKept + 1 < keep) {
            ++olderKept;
            continue;
        }
        removed.push_back(std::move(release));
    }
    return removed;
}

// One rename takes the whole release out of use, or nothing happens: where
// a running client holds its files open the rename fails and the release
// stays whole. Only then are its files deleted. True once it is out of use.
bool removeRelease(std::string_view releaseRoot, const std::string& name) {
    const std::string aside = joinPath({releaseRoot, std::string(kPrunedPrefix) + name});
    if (!platform::removeAllRetrying(aside)) return false;
    if (!platform::renameRetrying(joinPath({releaseRoot, name}), aside)) return false;
    (void)platform::removeAllRetrying(aside);
    return true;
}

// What an earlier run moved aside but could not delete.
void removeLeftovers(std::string_view releaseRoot, const std::vector<platform::DirectoryEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.name.starts_with(kPrunedPrefix))
            (void)platform::removeAllRetrying(joinPath({releaseRoot, entry.name}));
    }
}

// A release's file record goes with the release, and so does one whose
// release is gone already.
void removeStrayRecords(std::string_view releaseRoot, const std::vector<platform::DirectoryEntry>& entries,
                        const std::set<std::string, std::less<>>& remaining) {
    for (const auto& entry : entries) {
        if (entry.kind != platform::EntryKind::File || !entry.name.ends_with(kReleaseFilesSuffix)) continue;
        const std::string_view version =
            std::string_view(entry.name).substr(0, entry.name.size() - kReleaseFilesSuffix.size());
        if (package::versionNumber(version) && !remaining.contains(version)) {
            (void)platform::removeAll(joinPath({releaseRoot, entry.name}));
        }
    }
}

}  // namespace

void pruneReleases(std::string_view releaseRoot, std::string_view active, unsigned keep) {
    if (keep == 0) return;
    const auto activeNumber = package::versionNumber(active);
    if (!activeNumber) return;
    auto entries = platform::listDirectory(releaseRoot);
    if (!entries) return;
    removeLeftovers(releaseRoot, *entries);
    // Without the active release in place (deleted from outside) the older
    // ones may be all the player can start.
    const auto releases = releasesIn(*entries);
    if (std::ranges::none_of(releases, [&](const Release& r) { return r.number == *activeNumber; })) return;
    std::set<std::string, std::less<>> remaining;
    for (const Release& release : releases) remaining.insert(release.name);
    for (const Release& release : releasesToRemove(releases, *activeNumber, keep)) {
        if (removeRelease(releaseRoot, release.name)) remaining.erase(release.name);
    }
    removeStrayRecords(releaseRoot, *entries, remaining);
}

}  // namespace ulmor::launcher
