/*
 * Pins down how active.json is written and read back, each case in a fresh directory. Writing goes
 * through a stage folder and must give exact bytes, while reading forgives JSON variations but
 * insists on a stable version. The failure cases keep three outcomes apart: no file, which is an
 * empty record, a parsed file without a usable version, and a file that cannot be parsed or read.
 */
#include "cmd/ulmor-launcher/active_record.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/system_error.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

const std::string kDigest(64, 'a');

TEST(ActiveRecord, WritesCompactlyAndReadsBack) {
    testing::TestDir root;
    ASSERT_TRUE(platform::createDirectory(root / ".stage-1"));
    ASSERT_TRUE(writeRecord(root.path(), root / ".stage-1", {"1.4.0", kDigest}));
    const auto bytes = platform::readFile(root / "active.json");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "{\"Version\":\"1.4.0\",\"SHA256\":\"" + kDigest + "\"}");
    // 12 bytes up to the version, 5 for 1.4.0, 12 up to the digest, 64 for the digest and 2 to
    // close.
    EXPECT_EQ(bytes->size(), 95u);
    EXPECT_FALSE(platform::lookup(root / ".stage-1/active.json"));  // moved, not copied

    const auto record = readRecord(root.path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Version, "1.4.0");
    EXPECT_EQ(record->SHA256, kDigest);

    // The same stage folder serves again, since the first write moved its file out.
    ASSERT_TRUE(writeRecord(root.path(), root / ".stage-1", {"1.5.0", kDigest}));  // replaces the old one
    EXPECT_EQ(readRecord(root.path())->Version, "1.5.0");
}

TEST(ActiveRecord, MissingFileIsTheEmptyRecord) {
    testing::TestDir root;
    const auto record = readRecord(root.path());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->Version.empty());
    EXPECT_TRUE(record->SHA256.empty());
}

TEST(ActiveRecord, ReadsLeniently) {
    // In order: key case is ignored, unknown keys are skipped, the last duplicate wins, and
    // surrounding whitespace is allowed. The digest is not validated: "x" is kept as it is and a
    // missing one reads as empty.
    const std::pair<std::string, Installed> cases[] = {
        {"{\"version\":\"1.2.3\",\"sha256\":\"x\"}", {"1.2.3", "x"}},
        {"{\"VERSION\":\"1.2.3\",\"extra\":[1,{\"a\":null}]}", {"1.2.3", ""}},
        {"{\"Version\":\"9.9.9\",\"Version\":\"1.2.3\"}", {"1.2.3", ""}},
        {" {\"Version\":\"1.2.3\",\"SHA256\":\"" + kDigest + "\"}\n", {"1.2.3", kDigest}},
    };
    for (const auto& [text, expected] : cases) {
        testing::TestDir root;
        ASSERT_TRUE(platform::writeFile(root / "active.json", text, 0600));
        const auto record = readRecord(root.path());
        ASSERT_TRUE(record) << text << ": " << record.error().text();
        EXPECT_EQ(record->Version, expected.Version) << text;
        EXPECT_EQ(record->SHA256, expected.SHA256) << text;
    }
}

TEST(ActiveRecord, RefusesWhatNamesNoStableVersion) {
    // All of these parse as JSON, so the version check is what refuses them. An empty version is
    // an error here, although a missing file yields one successfully.
    for (const char* text : {"null", "{}", "{\"Version\":\"1.2\"}", "{\"Version\":\"01.2.3\"}", "{\"Version\":\"\"}",
                             "{\"SHA256\":\"x\"}"}) {
        testing::TestDir root;
        ASSERT_TRUE(platform::writeFile(root / "active.json", text, 0600));
        const auto record = readRecord(root.path());
        ASSERT_FALSE(record) << text;
        EXPECT_EQ(record.error().text(), "invalid stable version") << text;
    }
}

TEST(ActiveRecord, MalformedJsonFailsWithTheReadersError) {
    // Empty text, a cut-off object, a number where a string belongs, an array at the top level,
    // and text after the object.
    for (const char* text : {"", "{", "{\"Version\":1}", "[]", "{\"Version\":\"1.2.3\"} x"}) {
        testing::TestDir root;
        ASSERT_TRUE(platform::writeFile(root / "active.json", text, 0600));
        const auto record = readRecord(root.path());
        ASSERT_FALSE(record) << text;
        // Only the difference from the version error is fixed, which leaves the JSON reader free
        // in its wording.
        EXPECT_NE(record.error().text(), "invalid stable version") << text;
        EXPECT_FALSE(record.error().text().empty());
    }
}

TEST(ActiveRecord, UnreadableFileIsAnError) {
    testing::TestDir root;
    ASSERT_TRUE(platform::createDirectory(root / "active.json"));  // a folder cannot be read as a file
    const auto record = readRecord(root.path());
    ASSERT_FALSE(record);
    // Must not look like a missing file, which readRecord turns into an empty record instead of an
    // error.
    EXPECT_FALSE(platform::isNotFound(record.error()));
}

}  // namespace
}  // namespace ulmor::launcher
