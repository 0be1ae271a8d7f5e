/*
 * Tests who gets a staged release and what happens to it once installed. chooseRelease takes the
 * stable manifest, compares the root's bucket with the share named in the rollout path, and
 * fetches the staged manifest only for roots below it. installChosen then decides whether to call
 * the install callback and keeps the rollout record in step. The Cdn struct plays the server and
 * notes each request, so the tests can also prove that nothing was fetched.
 */
#include "cmd/ulmor-launcher/staged_rollout.h"

#include <gtest/gtest.h>

#include <map>

#include "cmd/ulmor-launcher/rollout_state.h"
#include "crypto/sha256.h"
#include "tests/support/files.h"
#include "tests/support/manifest.h"
#include "tests/support/signing.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using testing::TestDir;
using ulmor::testing::kDigest;

constexpr char kBase[] = "https://cdn.test/cdn/";
const updater::Time kNow = *updater::parseRfc3339("2024-05-01T12:00:00Z");

updater::TrustKeys keys() { return {{"ulmor-stable-1", updater::testing::testKey().publicKey}}; }

updater::Manifest release(const std::string& version) {
    updater::Manifest m = ulmor::testing::validManifest();
    m.Version = version;
    m.Artifacts = {{"releases/" + version + "/client.zip", 10, kDigest}};
    return m;
}

// stable.json of 1.1.0 offering `staged` to `percent`% of the players.
struct Cdn {
    std::string stagedBytes;
    updater::Manifest stable = release("1.1.0");
    std::vector<std::string> requests;

    // The listed size and digest are those of the proper envelope even if other bytes are served,
    // which is how a case gets a mismatch. Without served, the envelope is signed twice, and the
    // test relies on both results being the same bytes.
    Cdn(const std::string& staged, unsigned percent, std::string served = "")
        : stagedBytes(served.empty() ? updater::testing::signedEnvelope(updater::testing::payloadJson(release(staged)))
                                     : std::move(served)) {
        const std::string listed = updater::testing::signedEnvelope(updater::testing::payloadJson(release(staged)));
        stable.Artifacts.push_back({"rollout/" + std::to_string(percent) + "/stable.json",
                                    static_cast<std::int64_t>(listed.size()), *crypto::sha256Hex(listed)});
    }

    // The reader callback holds this, so the Cdn must stay in place for as long as the source is
    // used. It answers any URL with the same bytes.
    ArtifactSource source() {
        return {kBase, [this](std::string_view url) -> Result<std::unique_ptr<Reader>> {
                    requests.emplace_back(url);
                    return std::unique_ptr<Reader>(std::make_unique<MemoryReader>(stagedBytes));
                }};
    }
};

void plantBucket(const TestDir& root, unsigned bucket) { root.write(kRolloutBucketName, encodeRolloutBucket(bucket)); }

TEST(StagedRollout, OnlyRootsBelowTheShareFetchTheStagedRelease) {
    std::string tampered = updater::testing::signedEnvelope(updater::testing::payloadJson(release("1.2.0")));
    // Changes one bit and leaves the length alone, so the listed size still matches and the digest
    // does not.
    tampered[40] ^= 1;
    // With a share of 10, buckets 0 to 9 are in: 9 fetches 1.2.0, while 10 stays on 1.1.0 without
    // a request. The last two cases do fetch, but fall back to stable because the answer is
    // altered or no higher than stable.
    const struct {
        const char* label;
        unsigned bucket;
        Cdn cdn;
        std::string want;  // the version chosen
        bool fetched;
    } cases[] = {
        {"in the share", 9, Cdn("1.2.0", 10), "1.2.0", true},
        {"at the share", 10, Cdn("1.2.0", 10), "1.1.0", false},
        {"tampered", 0, Cdn("1.2.0", 10, tampered), "1.1.0", true},
        {"not above stable", 0, Cdn("1.1.0", 10), "1.1.0", true},
    };
    // A copy, because serving a request adds to the Cdn's list and the table is const.
    for (auto c : cases) {
        const TestDir root;
        plantBucket(root, c.bucket);
        const ReleaseChoice choice = chooseRelease(root.path(), c.cdn.stable, c.cdn.source(), keys(), kNow);
        EXPECT_EQ(choice.manifest.Version, c.want) << c.label;
        EXPECT_EQ(choice.staged, c.want == "1.2.0") << c.label;
        EXPECT_EQ(c.cdn.requests, c.fetched ? std::vector<std::string>{std::string(kBase) + "rollout/10/stable.json"}
                                            : std::vector<std::string>{})
            << c.label;
    }
}

TEST(StagedRollout, NoBucketIsMadeWithoutAStagedRelease) {
    const TestDir root;
    // The source could serve 1.2.0, but the manifest passed below lists no rollout path, so
    // neither a fetch nor a bucket is called for.
    Cdn cdn("1.2.0", 10);
    EXPECT_EQ(chooseRelease(root.path(), release("1.1.0"), cdn.source(), keys(), kNow).manifest.Version, "1.1.0");
    EXPECT_FALSE(testing::exists(root / kRolloutBucketName));
}

// The relaxed rollback rule holds only for a release recorded as staged.
TEST(StagedRollout, InstalledStagedReleaseOutlivesAHalt) {
    // With 1.2.0 installed and stable at 1.1.0, the record decides: with it 1.2.0 is kept, without
    // it 1.1.0 is installed. Once stable reaches or passes 1.2.0, the install runs and the record
    // is dropped.
    const struct {
        const char* label;
        Installed installed;
        bool recorded;
        ReleaseChoice choice;
        bool installs;
        bool recordedAfter;
    } cases[] = {
        {"halted", {"1.2.0", kDigest}, true, {release("1.1.0"), false}, false, true},
        {"plain release, older stable", {"1.2.0", kDigest}, false, {release("1.1.0"), false}, true, false},
        {"stable passes it", {"1.2.0", kDigest}, true, {release("1.3.0"), false}, true, false},
        {"completed", {"1.2.0", kDigest}, true, {release("1.2.0"), false}, true, false},
        {"staged install", {"1.1.0", kDigest}, false, {release("1.2.0"), true}, true, true},
    };
    for (const auto& c : cases) {
        const TestDir root;
        root.write(c.installed.Version + "/Ulmor.exe", "exe");
        if (c.recorded) {
            ASSERT_TRUE(recordRolloutRelease(root.path(), c.installed.Version));
        }
        bool installed = false;
        // Stands in for the real install and notes that it was called. What it checks inside is
        // the state at that moment, before installChosen returns.
        const auto install = [&](const updater::Manifest& m) -> Status {
            installed = true;
            EXPECT_EQ(m.Version, c.choice.manifest.Version) << c.label;
            // Recorded before the active record could name it.
            if (c.choice.staged) {
                EXPECT_TRUE(cameFromRollout(root.path(), m.Version)) << c.label;
            }
            return {};
        };
        EXPECT_TRUE(installChosen(root.path(), c.installed, c.choice, IfInstalled::Keep, install)) << c.label;
        EXPECT_EQ(installed, c.installs) << c.label;
        // After a staged install the record should name the new version; in the other cases the
        // question is whether the old one is still recorded.
        const std::string& kept = c.choice.staged ? c.choice.manifest.Version : c.installed.Version;
        EXPECT_EQ(cameFromRollout(root.path(), kept), c.recordedAfter) << c.label;
    }

    // A repair would need the staged manifest, which the CDN no longer offers.
    const TestDir root;
    root.write("1.2.0/Ulmor.exe", "exe");
    ASSERT_TRUE(recordRolloutRelease(root.path(), "1.2.0"));
    // The same state as the "halted" case, but a reinstall was asked for. Keeping 1.2.0 would not
    // repair it and installing 1.1.0 would be a step back, so it ends in an error.
    const auto repaired = installChosen(root.path(), {"1.2.0", kDigest}, {release("1.1.0"), false},
                                        IfInstalled::Reinstall, [](const updater::Manifest&) { return Status{}; });
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error().text(),
              "Ulmor 1.2.0 came from a staged rollout that the CDN no longer offers here: it cannot be repaired until "
              "a stable release passes it");
}

}  // namespace
}  // namespace ulmor::launcher
