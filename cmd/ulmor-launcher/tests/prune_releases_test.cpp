#include "cmd/ulmor-launcher/prune_releases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/fs.h"
#include "platform/junction.h"
#include "tests/support/files.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using testing::contents;
using testing::exists;
using testing::namesIn;
using testing::TestDir;

// A release folder with a file in it, and its file record, as installations
// leave them.
void makeRelease(const TestDir& dir, const std::string& version) {
    dir.write(version + "/Ulmor.exe", version);
    dir.write(version + ".files", version);
}

// What a release root holds besides its releases: none of it is pruned.
void makeOtherEntries(const TestDir& dir) {
    dir.write("data/save.dat", "save");
    dir.write("active.json", "{}");
    dir.write("update.lock", "");
    dir.write(".partial/x", "x");
    dir.write(".stage-7/runtime/Ulmor.exe", "x");
    dir.write("0.9.0", "a file, not a release");
    dir.write("1.0/Ulmor.exe", "not a stable version");
    dir.write("1.0.files", "not a stable version's");
}

const std::vector<std::string> kOtherEntries = {".partial",  ".stage-7",    "0.9.0", "1.0",
                                                "1.0.files", "active.json", "data",  "update.lock"};

TEST(PruneReleases, KeepsTheActiveAndTheNewestBelowIt) {
    struct Case {
        const char* name;
        std::vector<std::string> releases;
        std::string active;
        unsigned keep;
        std::vector<std::string> left;  // releases that remain, sorted by name
    };
    const std::vector<Case> cases = {
        {"default keeps the previous", {"1.0.0", "1.1.0", "1.2.0"}, "1.2.0", 2, {"1.1.0", "1.2.0"}},
        {"versions ordered by number", {"1.9.0", "1.10.0", "1.2.0"}, "1.10.0", 2, {"1.10.0", "1.9.0"}},
        {"zero keeps all", {"1.0.0", "1.1.0", "1.2.0"}, "1.2.0", 0, {"1.0.0", "1.1.0", "1.2.0"}},
        {"one keeps only the active", {"1.0.0", "1.1.0", "1.2.0"}, "1.2.0", 1, {"1.2.0"}},
        {"three", {"1.0.0", "1.1.0", "1.2.0", "1.3.0"}, "1.3.0", 3, {"1.1.0", "1.2.0", "1.3.0"}},
        {"an unrecorded newer release goes", {"1.0.0", "1.1.0", "2.0.0"}, "1.1.0", 2, {"1.0.0", "1.1.0"}},
        {"nothing to prune", {"1.0.0"}, "1.0.0", 2, {"1.0.0"}},
        {"active folder missing: nothing goes", {"1.0.0", "1.1.0"}, "1.2.0", 2, {"1.0.0", "1.1.0"}},
        {"no active release: nothing goes", {"1.0.0", "1.1.0", "1.2.0"}, "", 2, {"1.0.0", "1.1.0", "1.2.0"}},
        {"invalid active version: nothing goes", {"1.0.0", "1.1.0", "1.2.0"}, "01.2.0", 2, {"1.0.0", "1.1.0", "1.2.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestDir dir;
        for (const auto& version : c.releases) makeRelease(dir, version);
        makeOtherEntries(dir);

        pruneReleases(dir.path(), c.active, c.keep);

        std::vector<std::string> expected = kOtherEntries;
        for (const auto& version : c.left) {
            expected.push_back(version);
            expected.push_back(version + ".files");
        }
        std::ranges::sort(expected);
        EXPECT_EQ(namesIn(dir.path()), expected);
        EXPECT_EQ(contents(dir / "data/save.dat"), "save");
        for (const auto& version : c.left) EXPECT_EQ(contents(dir / (version + "/Ulmor.exe")), version);
    }
}

// A release's "data" link, and a release that is itself a link, are removed
// as links: the shared data and a folder elsewhere stay whole.
TEST(PruneReleases, RemovesLinksAsLinks) {
    const TestDir dir;
    const TestDir elsewhere;
    dir.write("data/save.dat", "save");
    elsewhere.write("keep.txt", "keep");
    makeRelease(dir, "1.0.0");
    makeRelease(dir, "1.1.0");
    makeRelease(dir, "1.2.0");
    ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(platform::createJunction(dir / "1.0.0/data", dir / "data"));
    ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(platform::createJunction(dir / "0.5.0", elsewhere.path()));

    pruneReleases(dir.path(), "1.2.0", 2);

    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"1.1.0", "1.1.0.files", "1.2.0", "1.2.0.files", "data"}));
    EXPECT_EQ(contents(dir / "data/save.dat"), "save");
    EXPECT_EQ(contents(elsewhere / "keep.txt"), "keep");
}

// A folder an earlier run moved aside but could not delete goes with the
// next run.
TEST(PruneReleases, RemovesWhatAnEarlierRunMovedAside) {
    const TestDir dir;
    makeRelease(dir, "1.1.0");
    dir.write(".pruned-1.0.0/Ulmor.exe", "x");
    dir.write("1.0.0.files", "a record whose release is gone");

    pruneReleases(dir.path(), "1.1.0", 2);

    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"1.1.0", "1.1.0.files"}));
}

#ifndef _WIN32
// chattr(1) sets the immutable attribute, which even root cannot move or
// delete past: the stand-in for a folder a running client holds.
bool setImmutable(const std::string& path, bool on) {
    const std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c): a test's own fixture
}
#endif

TEST(PruneReleases, LeavesABusyReleaseWholeForALaterRun) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder held busy is made with the Linux immutable attribute";
#else
    const TestDir dir;
    makeRelease(dir, "1.0.0");
    makeRelease(dir, "1.1.0");
    makeRelease(dir, "1.2.0");
    makeRelease(dir, "1.3.0");
    if (!setImmutable(dir / "1.0.0", true)) GTEST_SKIP() << "chattr +i needs root and a file system that has it";
    {
        // Cleared whatever happens, or the test folder could not be deleted.
        const std::unique_ptr<const TestDir, void (*)(const TestDir*)> busy(
            &dir, [](const TestDir* d) { (void)setImmutable(*d / "1.0.0", false); });
        pruneReleases(dir.path(), "1.3.0", 2);
        EXPECT_EQ(namesIn(dir.path()),
                  (std::vector<std::string>{"1.0.0", "1.0.0.files", "1.2.0", "1.2.0.files", "1.3.0", "1.3.0.files"}));
        EXPECT_EQ(contents(dir / "1.0.0/Ulmor.exe"), "1.0.0");
    }

    pruneReleases(dir.path(), "1.3.0", 2);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"1.2.0", "1.2.0.files", "1.3.0", "1.3.0.files"}));
#endif
}

}  // namespace
}  // namespace ulmor::launcher
