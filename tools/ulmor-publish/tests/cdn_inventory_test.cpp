// Which releases a prune keeps.
#include <gtest/gtest.h>

#include "tests/support/manifest.h"
#include "tools/ulmor-publish/cdn_inventory.h"

namespace ulmor::publish {
namespace {

// Starts from a valid manifest and replaces its artifacts with one client zip and one patch per
// source. Version 1.10.0 with source 1.9.0 gets "releases/1.10.0/patch-from-1.9.0.zip", the name
// from which a patch's source version can be told.
updater::Manifest live(const std::string& version, const std::vector<std::string>& patchSources) {
    updater::Manifest manifest = ulmor::testing::validManifest();
    manifest.Version = version;
    manifest.Artifacts = {{"releases/" + version + "/client.zip", 1, ulmor::testing::kDigest}};
    for (const std::string& from : patchSources) {
        manifest.Artifacts.push_back(
            {"releases/" + version + "/patch-from-" + from + ".zip", 1, ulmor::testing::kDigest});
    }
    return manifest;
}

TEST(CdnInventory, KeepsTheLiveReleaseItsPatchSourcesTheUpcomingAndTheNewest) {
    const std::set<std::string> six = {"1.0.0", "1.1.0", "1.2.0", "1.9.0", "1.10.0", "2.0.0"};
    struct Case {
        updater::Manifest live;
        std::string upcoming;
        std::size_t keep;
        std::set<std::string> kept;
    };
    // The kept set is a union. In the second case the newest two are 2.0.0 and 1.10.0, the live
    // release is already among them, and its patch sources add 1.9.0 and 1.1.0. Asking for 9 of
    // six releases keeps all six.
    const Case cases[] = {
        {live("2.0.0", {}), "", 2, {"2.0.0", "1.10.0"}},
        {live("1.10.0", {"1.1.0", "1.9.0"}), "", 2, {"2.0.0", "1.10.0", "1.9.0", "1.1.0"}},
        {live("1.9.0", {}), "2.0.0", 0, {"1.9.0", "2.0.0"}},
        {live("1.2.0", {"1.0.0"}), "", 1, {"2.0.0", "1.2.0", "1.0.0"}},
        {live("2.0.0", {}), "", 9, six},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(releasesToKeep(c.live, c.upcoming, six, c.keep), c.kept) << c.live.Version << " keep " << c.keep;
    }
}

TEST(CdnInventory, CountsOnlyFilesInReleaseFolders) {
    // The last three paths make no entry: "notes" is no version, "releases/1.2.0" has no file
    // below it, and stable.json lies outside releases/.
    const Inventory inventory =
        inventoryOf({"releases/1.1.0/patch-from-1.0.0.zip", "releases/1.1.0/client.zip", "releases/1.0.0/client.zip",
                     "releases/notes/readme.txt", "releases/1.2.0", "stable.json"});
    EXPECT_EQ(inventory, (Inventory{{"1.0.0", {"client.zip"}}, {"1.1.0", {"client.zip", "patch-from-1.0.0.zip"}}}));
    // Versions compare by number: as text, 1.9.0 would come before 1.10.0 here.
    EXPECT_EQ(newestFirst({"1.9.0", "1.10.0", "1.2.0"}), (std::vector<std::string>{"1.10.0", "1.9.0", "1.2.0"}));
}

}  // namespace
}  // namespace ulmor::publish
