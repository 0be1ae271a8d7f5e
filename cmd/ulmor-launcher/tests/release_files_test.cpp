/*
 * Pins the text form of a release's file record and the way it is kept on disk. Encoding and
 * decoding are checked on plain strings first, as inverses of each other and then against near
 * misses. The later tests use a test folder: writeReleaseFiles goes through a stage folder, and
 * readReleaseFiles looks the record up by version and gives it back only if it belongs to the
 * release asked for.
 */
#include "cmd/ulmor-launcher/release_files.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/junction.h"
#include "tests/support/files.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using testing::TestDir;

const std::string kSha(64, 'a');
const Installed kRelease{"1.4.0", kSha};
// A complete record in itself: with no file lines after it, it decodes to a release of zero files.
const std::string kHead = "ulmor release files 1\n1.4.0 " + kSha + "\n";

TEST(ReleaseFiles, EncodesAndDecodesEveryFile) {
    // The size is written in decimal and the CRC as eight lower-case hex digits, so a CRC of 0
    // becomes 00000000. The name comes last on its line, which lets "pellix/ui big.zip" keep its
    // space.
    const ReleaseFiles record{kRelease, {{"Ulmor.exe", 1234, 0xdeadbeef}, {"pellix/ui big.zip", 0, 0}}};
    const std::string text = encodeReleaseFiles(record);
    EXPECT_EQ(text, kHead + "1234 deadbeef Ulmor.exe\n0 00000000 pellix/ui big.zip\n");
    EXPECT_EQ(decodeReleaseFiles(text), record);
    EXPECT_EQ(decodeReleaseFiles(kHead)->files.size(), 0u);
}

TEST(ReleaseFiles, RefusesAnythingButTheExactForm) {
    const std::string line = "5 0000abcd a.txt\n";
    const char* const cases[][2] = {
        {"empty", ""},
        {"another header", "ulmor release files 2\n"},
        {"no line break at the end", "ulmor release files 1\n1.4.0 aaa"},
        {"invalid version",
         "ulmor release files 1\n01.4.0 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"},
        {"short digest", "ulmor release files 1\n1.4.0 aaaa\n"},
        {"upper-case digest",
         "ulmor release files 1\n1.4.0 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"},
    };
    for (const auto& [label, text] : cases) EXPECT_FALSE(decodeReleaseFiles(text)) << label;

    // These go after the valid kHead, so a refusal can come only from the file lines. The entry
    // limit case is 2^31 + 1.
    const std::pair<const char*, std::string> files[] = {
        {"leading zero", "05 0000abcd a.txt\n"},
        {"sign", "+5 0000abcd a.txt\n"},
        {"over the entry limit", "2147483649 0000abcd a.txt\n"},
        {"short CRC", "5 abcd a.txt\n"},
        {"upper-case CRC", "5 0000ABCD a.txt\n"},
        {"no name", "5 0000abcd \n"},
        {"traversal", "5 0000abcd ../a.txt\n"},
        {"absolute", "5 0000abcd /a.txt\n"},
        {"device name", "5 0000abcd aux.txt\n"},
        {"name twice", line + line},
        {"carriage return", "5 0000abcd a.txt\r\n"},
    };
    for (const auto& [label, text] : files) {
        const auto decoded = decodeReleaseFiles(kHead + text);
        ASSERT_FALSE(decoded) << label;
        EXPECT_EQ(decoded.error().text(), "invalid release file record");
    }
    // The line that the cases above vary is itself accepted, so each refusal there is due to the
    // change.
    EXPECT_TRUE(decodeReleaseFiles(kHead + line));
}

TEST(ReleaseFiles, WrittenThenReadBack) {
    const TestDir root;
    ASSERT_TRUE(platform::createDirectories(root / ".stage-1"));
    const ReleaseFiles record{kRelease, {{"Ulmor.exe", 3, 7}}};
    ASSERT_TRUE(writeReleaseFiles(root.path(), root / ".stage-1", record));
    EXPECT_EQ(releaseFilesPath(root.path(), "1.4.0"), root / "1.4.0.files");
    EXPECT_EQ(readReleaseFiles(root.path(), kRelease), record);
    // The write must leave nothing of this name behind in the stage folder; the record ends up in
    // the root.
    EXPECT_FALSE(testing::exists(root / ".stage-1/release.files"));
}

// Whatever is off, the answer is "not known", never a failure or a guess.
TEST(ReleaseFiles, AnUntrustworthyRecordReadsAsUnknown) {
    const std::string good = encodeReleaseFiles({kRelease, {{"Ulmor.exe", 3, 7}}});
    const struct {
        const char* label;
        Installed release;
        std::string content;  // written as 1.4.0.files; empty: none
    } cases[] = {
        {"none", kRelease, ""},
        {"another package", {"1.4.0", std::string(64, 'b')}, good},
        {"damaged", kRelease, good.substr(0, good.size() - 1)},
        {"beyond the bound", kRelease, good + std::string(kMaxReleaseFilesSize, 'x')},
    };
    // "another package" has the right version but another digest, so a sound record is still not
    // taken. "damaged" lacks just the final line break. "beyond the bound" adds
    // kMaxReleaseFilesSize bytes to a good record, so it is too long whatever the record's own
    // length.
    for (const auto& c : cases) {
        const TestDir root;
        if (!c.content.empty()) root.write("1.4.0.files", c.content);
        EXPECT_FALSE(readReleaseFiles(root.path(), c.release)) << c.label;
    }

    const TestDir root;
    root.write("elsewhere/1.4.0.files", good);
    ASSERT_TRUE(platform::createDirectories(root / "1.4.0.files"));
    EXPECT_FALSE(readReleaseFiles(root.path(), kRelease)) << "a folder";
    ASSERT_TRUE(platform::removeAll(root / "1.4.0.files"));
    // The folder had to go first to free the name. This step can skip the rest of the test, so the
    // check that needs no junction comes before it.
    ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(platform::createJunction(root / "1.4.0.files", root / "elsewhere"));
    EXPECT_FALSE(readReleaseFiles(root.path(), kRelease)) << "a link";
}

}  // namespace
}  // namespace ulmor::launcher
