/*
 * Covers the two small files a root keeps for staged rollouts: the bucket it was given and the
 * version it took from a rollout. The bucket is drawn at the first call, written down and read
 * back from then on, and a damaged one is replaced by a new draw. The release record is written,
 * matched against a version and forgotten, and a record that does not parse counts as none.
 */
#include "cmd/ulmor-launcher/rollout_state.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/fs.h"
#include "platform/junction.h"
#include "tests/support/files.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using testing::TestDir;

TEST(RolloutState, BucketHasOneExactForm) {
    EXPECT_EQ(encodeRolloutBucket(7), "ulmor rollout bucket 1\n7\n");
    // Buckets run from 0 to 99, so 100 is refused. 07 is refused although it has the value 7,
    // because the encoder would write that bucket as 7.
    const std::pair<std::string_view, std::optional<unsigned>> cases[] = {
        {"ulmor rollout bucket 1\n0\n", 0u},
        {"ulmor rollout bucket 1\n99\n", 99u},
        {"ulmor rollout bucket 1\n100\n", {}},
        {"ulmor rollout bucket 1\n07\n", {}},
        {"ulmor rollout bucket 1\n-1\n", {}},
        {"ulmor rollout bucket 1\n\n", {}},
        {"ulmor rollout bucket 1\n7", {}},
        {"ulmor rollout bucket 1\n7\n8\n", {}},
        {"ulmor rollout bucket 1\n7\r\n", {}},
        {"ulmor rollout bucket 2\n7\n", {}},
        {"", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(decodeRolloutBucket(text), want) << text;
}

TEST(RolloutState, BucketIsDrawnOnceAndKept) {
    const TestDir root;
    const auto first = rolloutBucket(root.path());
    ASSERT_TRUE(first);
    EXPECT_LT(*first, 100u);
    EXPECT_EQ(testing::contents(root / kRolloutBucketName), encodeRolloutBucket(*first));
    // A fresh draw could repeat the first by chance; with even odds, three repeats in a row would
    // happen about once in a million runs.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rolloutBucket(root.path()), first);
    EXPECT_FALSE(testing::exists(root / "rollout-bucket.new"));
}

// Whatever stands under the name, the root ends with a bucket of its own
// in a plain file, and nothing a link leads to is touched.
TEST(RolloutState, DamagedBucketIsReplaced) {
    const TestDir dir;
    const std::string outside = dir.write("elsewhere/kept.txt", "kept");
    // An ASSERT in here leaves only the lambda, so the cases after a failed one still run.
    const auto replaced = [](const std::string& root) {
        const auto bucket = rolloutBucket(root);
        ASSERT_TRUE(bucket);
        EXPECT_EQ(testing::contents(platform::joinPath({root, kRolloutBucketName})), encodeRolloutBucket(*bucket));
    };
    // The label is also the name of the case's own root folder, so it must be a valid path
    // element.
    const std::pair<const char*, std::string> contents[] = {
        {"garbage", "ulmor rollout bucket 1\nx\n"},
        {"huge", "ulmor rollout bucket 1\n" + std::string(4096, '1') + "\n"},
    };
    for (const auto& [label, text] : contents) {
        dir.write(std::string(label) + "/" + kRolloutBucketName, text);
        replaced(dir / label);
    }
    // With a folder inside it, the one standing under the bucket's name is not empty, so replacing
    // it takes more than deleting an empty folder.
    ASSERT_TRUE(platform::createDirectories(dir / (std::string("folder/") + kRolloutBucketName + "/inside")));
    replaced(dir / "folder");
    ASSERT_TRUE(platform::createDirectories(dir / "link"));
    ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(
        platform::createJunction(dir / (std::string("link/") + kRolloutBucketName), dir / "elsewhere"));
    replaced(dir / "link");
    // Replacing the bucket must remove the link itself, not the content of the folder it leads to.
    EXPECT_EQ(testing::contents(outside), "kept");
}

TEST(RolloutState, RecordNamesOneVersion) {
    const TestDir root;
    EXPECT_FALSE(cameFromRollout(root.path(), "1.2.0"));
    ASSERT_TRUE(recordRolloutRelease(root.path(), "1.2.0"));
    EXPECT_TRUE(cameFromRollout(root.path(), "1.2.0"));
    EXPECT_FALSE(cameFromRollout(root.path(), "1.3.0"));
    forgetRolloutRelease(root.path());
    EXPECT_FALSE(cameFromRollout(root.path(), "1.2.0"));
    // In turn: no final line break, one line too many, another header, no header. Each names
    // 1.2.0, yet none may count as a record of it.
    for (const char* text : {"ulmor rollout release 1\n1.2.0", "ulmor rollout release 1\n1.2.0\n\n",
                             "ulmor rollout release 2\n1.2.0\n", "1.2.0\n"}) {
        root.write(kRolloutReleaseName, text);
        EXPECT_FALSE(cameFromRollout(root.path(), "1.2.0")) << text;
    }
}

}  // namespace
}  // namespace ulmor::launcher
