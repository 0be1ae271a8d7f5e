// Old release folders go once a newer release is recorded, so that weekly
// updates do not fill the player's disk. The active release stays, and so do
// the newest releases below it: a client started before the update may still
// run from the one the active release replaced. Only for a caller that holds
// the update lock.
#pragma once

#include <string_view>

namespace ulmor::launcher {

// How many releases stay when the build does not say: the active one and the
// one before it. 0 keeps every release.
inline constexpr unsigned kDefaultKeptReleases = 2;

// Keeps `active` and the `keep` - 1 newest releases older than it; every other
// folder (or link) named by a stable version is removed, a link as a link,
// never followed into the shared data folder. A folder first moves aside to
// {root}/.pruned-{version} in one rename, so a release a client still runs
// from (its files held open) stays whole and startable; a later run tries it
// again. The file record of each removed release ({version}.files) goes too,
// and one whose release is gone. Nothing else in the release root is
// touched. Failures are ignored.
// With `keep` 0 or no active release, nothing is removed.
void pruneReleases(std::string_view releaseRoot, std::string_view active, unsigned keep);

}  // namespace ulmor::launcher
