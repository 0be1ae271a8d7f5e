/*
 * Runs the file operations of the platform layer on real files and folders. The fixture gives its
 * tests a TestDir, and they build their paths with at(), so a test reads back or looks up what it
 * has just made there. Failures are checked by their class (isNotFound, isAlreadyExists) and by
 * their text, which is put together again from the operation, the path and the system's message
 * for the code the error carries. Symbolic links, hard links and FIFOs are planted on POSIX only,
 * and Windows adds tests for its own codes and message inserts.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/junction.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"

namespace ulmor::platform {
namespace {

class FsTest : public ::testing::Test {
protected:
    std::string at(std::string_view name) const { return dir_ / name; }

    ulmor::testing::TestDir dir_;
    // Initialized from dir_, so it must stay declared after it: members are constructed in the
    // order of their declaration.
    const std::string root_ = dir_.path();
};

TEST_F(FsTest, WholeFilesRoundTrip) {
    // The length is passed because the text holds a NUL, at which a plain C string would end: 5 +
    // 1 + 3 + 2 + 4 = 15 bytes. The "\r\n" would show any line-end translation.
    const std::string data("bytes\0and\r\nmore", 15);
    ASSERT_TRUE(writeFile(at("f"), data, 0600, Durability::Flush));
    EXPECT_EQ(*readFile(at("f")), data);
    ASSERT_TRUE(writeFile(at("f"), "short", 0600));  // truncates
    EXPECT_EQ(*readFile(at("f")), "short");
    ASSERT_TRUE(writeFile(at("deferred"), data, 0600, Durability::Deferred));
    // A deferred write leaves the flush to a later call, which is given the folder and not the
    // single file.
    EXPECT_TRUE(flushDeferred(root_));
    EXPECT_EQ(*readFile(at("deferred")), data);
}

TEST_F(FsTest, ErrorsNameTheOperationAndPath) {
    const auto missing = readFile(at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(isNotFound(missing.error()));
    // The text is rebuilt from the code the error kept, so the check holds whatever wording the
    // system uses.
    EXPECT_EQ(missing.error().text(), "open " + at("missing") + ": " + systemMessage(missing.error().systemCode()));

    // Here the parent folder is what is missing. Windows has a code of its own for that (3 instead
    // of 2), and isNotFound must accept both.
    const auto noParent = lookup(at("missing/deeper"));
    ASSERT_FALSE(noParent);
    EXPECT_TRUE(isNotFound(noParent.error()));

    ASSERT_TRUE(writeFile(at("exists"), "", 0600));
    const auto exclusive = File::create(at("exists"), 0600, File::Create::Exclusive);
    ASSERT_FALSE(exclusive);
    EXPECT_TRUE(isAlreadyExists(exclusive.error()));
}

TEST_F(FsTest, AppendKeepsWhatIsThereAndCreatesWhatIsNot) {
    ASSERT_TRUE(writeFile(at("kept"), "abc", 0600));
    // The same two writes go to a file with content and to one that does not exist: "abc" grows to
    // "abcdef", the new file holds just "def". The second write must continue after the first.
    for (const char* name : {"kept", "new"}) {
        auto file = File::create(at(name), 0600, File::Create::Append);
        ASSERT_TRUE(file) << file.error().text();
        ASSERT_TRUE(file->write("de"));
        ASSERT_TRUE(file->write("f"));
        ASSERT_TRUE(file->close());
    }
    EXPECT_EQ(*readFile(at("kept")), "abcdef");
    EXPECT_EQ(*readFile(at("new")), "def");
}

// The flush walks only the tree's own files and folders: a link out of it
// is not followed and a FIFO in it is not opened, which would block.
TEST_F(FsTest, FlushDeferredTakesTheWholeTreeAndNothingBeyond) {
    for (int i = 0; i < 40; ++i) {
        // i % 4 spreads the 40 files over four folders, ten in each. The last one, 39, lands in
        // folder 3, which is why tree/3/39 is read back below.
        const std::string folder = at("tree/" + std::to_string(i % 4));
        ASSERT_TRUE(createDirectories(folder));
        ASSERT_TRUE(writeFile(folder + "/" + std::to_string(i), "bytes", 0600, Durability::Deferred));
    }
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(at("tree/fifo").c_str(), 0600), 0);
    // The link leads to the root, which contains the tree itself, so a walk that followed it would
    // go round in a circle as well as leave the tree.
    ASSERT_EQ(::symlink(root_.c_str(), at("tree/0/out").c_str()), 0);
#endif
    EXPECT_TRUE(flushDeferred(at("tree")));
    EXPECT_TRUE(flushFolderEntries(at("tree")));
    EXPECT_EQ(*readFile(at("tree/3/39")), "bytes");
#ifndef _WIN32
    // A missing folder must be reported on POSIX; the test makes no claim about Windows here.
    EXPECT_FALSE(flushDeferred(at("missing")));
#endif
}

// Planted links and special files are refused, and a FIFO without a writer
// does not block the open.
TEST_F(FsTest, OpenRegularReadsOnlyRegularFilesItself) {
    ASSERT_TRUE(writeFile(at("file"), "bytes", 0600));
    ASSERT_TRUE(createDirectory(at("folder")));
    auto file = File::openRegular(at("file"));
    ASSERT_TRUE(file) << file.error().text();
    char buffer[8] = {};
    // The buffer has room for 8 bytes and the file holds 5, so a read that reaches the end returns
    // the shorter count and is no failure.
    EXPECT_EQ(*file->readAt(0, buffer, sizeof buffer), 5u);

    // A folder is refused on both systems. The exact text is compared on POSIX only, further down.
    std::vector<std::string> refused = {"folder"};
#ifndef _WIN32
    ASSERT_EQ(::symlink(at("file").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("folder").c_str(), at("folder-link").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    refused.insert(refused.end(), {"link", "folder-link", "fifo"});
#endif
    for (const auto& name : refused) {
        const auto opened = File::openRegular(at(name));
        ASSERT_FALSE(opened) << name;
#ifndef _WIN32
        EXPECT_EQ(opened.error().text(), "open " + at(name) + ": not a regular file");
#endif
    }
    // A missing file must still be recognizable as missing and not be lumped together with the
    // refused kinds.
    const auto missing = File::openRegular(at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(isNotFound(missing.error()));
}

// What each mode does to a regular file, and that no mode writes through a
// planted link or special file: the file behind it keeps its bytes.
TEST_F(FsTest, CreateRegularWritesOnlyRegularFilesItself) {
    struct Case {
        File::Create how;
        const char* expected;  // after "abc" was there and "de" was written
    };
    const Case cases[] = {{File::Create::Truncate, "de"}, {File::Create::Append, "abcde"}};
    ASSERT_TRUE(writeFile(at("outside"), "outside", 0600));
    ASSERT_TRUE(createDirectory(at("folder")));
    std::vector<std::string> refused = {"folder"};
#ifndef _WIN32
    ASSERT_EQ(::symlink(at("outside").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("folder").c_str(), at("folder-link").c_str()), 0);
    // The link's target does not exist. An open that followed it would create "nowhere", which the
    // lookup at the end of each round rules out.
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    // A hard link is a regular file by its type, so a type check alone would let it pass, and the
    // write would change the bytes of "outside".
    ASSERT_EQ(::link(at("outside").c_str(), at("hard-link").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    refused.insert(refused.end(), {"link", "folder-link", "dangling", "hard-link", "fifo"});
#endif
    for (const auto& c : cases) {
        // Each round starts afresh: the previous mode has changed "file" and created "new".
        // Without the reset, Append would find "de" instead of "abc", and "new" would no longer
        // test creation.
        ASSERT_TRUE(writeFile(at("file"), "abc", 0600));
        (void)removeAll(at("new"));
        for (const char* name : {"file", "new"}) {
            auto file = File::createRegular(at(name), 0600, c.how);
            ASSERT_TRUE(file) << file.error().text();
            ASSERT_TRUE(file->write("de"));
            ASSERT_TRUE(file->close());
        }
        EXPECT_EQ(*readFile(at("file")), c.expected);
        EXPECT_EQ(*readFile(at("new")), "de");
        for (const auto& name : refused) {
            const auto opened = File::createRegular(at(name), 0600, c.how);
            ASSERT_FALSE(opened) << name;
            EXPECT_EQ(opened.error().text(), "open " + at(name) + ": not a regular file");
        }
        // Checked after all the refusals of the round, since an open that truncates does its
        // damage even when it reports a failure afterwards.
        EXPECT_EQ(*readFile(at("outside")), "outside");
        EXPECT_FALSE(lookup(at("nowhere")));
    }
    // "file" exists from the rounds above, so Exclusive must fail on it although it is a regular
    // file.
    ASSERT_FALSE(File::createRegular(at("file"), 0600, File::Create::Exclusive));
}

TEST_F(FsTest, CreateRegularNeverWritesThroughAJunction) {
    ASSERT_TRUE(createDirectory(at("target")));
    ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(createJunction(at("junction"), at("target")));
    for (const auto how : {File::Create::Truncate, File::Create::Append}) {
        const auto opened = File::createRegular(at("junction"), 0600, how);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), "open " + at("junction") + ": not a regular file");
    }
    // The refused opens must also leave the junction in place, not replace it with a file.
    EXPECT_TRUE(linkAttributes(at("junction"))->link);
}

#ifdef _WIN32
// Windows codes: file and path not found, access denied, network path not
// found, not a valid program.
constexpr long kFileNotFound = 2;
constexpr long kPathNotFound = 3;
constexpr long kAccessDenied = 5;
constexpr long kBadNetPath = 53;
constexpr long kBadExeFormat = 193;

TEST(SystemError, OnlyMissingFilesAndFoldersCountAsNotFound) {
    // An unreachable server or a denied access says nothing about whether the file exists, so
    // neither may count as missing.
    const std::pair<long, bool> cases[] = {
        {kFileNotFound, true}, {kPathNotFound, true}, {kBadNetPath, false}, {kAccessDenied, false}};
    for (const auto& [code, missing] : cases) EXPECT_EQ(isNotFound(systemError(code)), missing) << code;
}

TEST(SystemError, MessageInsertsAreFilledWithThePathOrDropped) {
    // The checks below prove something only if the raw message has an insert to fill or drop.
    ASSERT_NE(systemMessage(kBadExeFormat).find("%1"), std::string::npos) << "the system's text has an insert";
    const std::string prefix = "fork/exec C:\\Ulmor.exe: ";
    const std::string withPath = fileError("fork/exec", "C:\\Ulmor.exe", kBadExeFormat).text();
    EXPECT_EQ(withPath.find("%1"), std::string::npos) << withPath;
    // The search starts behind the prefix, which names the path already; a hit from there on can
    // only come from the filled insert.
    EXPECT_NE(withPath.find("C:\\Ulmor.exe", prefix.size()), std::string::npos) << withPath;
    const std::string alone = systemError(kBadExeFormat).text();
    EXPECT_EQ(alone.find("%1"), std::string::npos) << alone;
    // An insert dropped from the middle of a sentence without its space would leave two spaces in
    // a row.
    EXPECT_EQ(alone.find("  "), std::string::npos) << alone;
}
#endif

TEST_F(FsTest, RenameReplacesFilesButNeverFolders) {
    ASSERT_TRUE(writeFile(at("new"), "new", 0600));
    ASSERT_TRUE(writeFile(at("old"), "old", 0600));
    ASSERT_TRUE(rename(at("new"), at("old")));
    EXPECT_EQ(*readFile(at("old")), "new");
    EXPECT_FALSE(lookup(at("new")));

    ASSERT_TRUE(createDirectory(at("dir")));
    ASSERT_TRUE(createDirectory(at("emptyTarget")));
    // The target is an empty folder on purpose: POSIX rename() by itself would replace it, so the
    // refusal has to come from this layer.
    const auto refused = rename(at("dir"), at("emptyTarget"));
    ASSERT_FALSE(refused);
    // rfind with position 0 matches at the very start only, which makes this a prefix test. The
    // error names both paths.
    EXPECT_EQ(refused.error().text().rfind("rename " + at("dir") + " " + at("emptyTarget") + ": ", 0), 0u);
    // Also shows that the refused rename left the source folder where it was.
    ASSERT_TRUE(rename(at("dir"), at("moved")));
    EXPECT_TRUE(linkAttributes(at("moved"))->directory);
}

TEST_F(FsTest, CreateDirectoriesAcceptsWhatExistsAndRefusesFiles) {
    ASSERT_TRUE(createDirectories(at("a/b/c")));
    EXPECT_TRUE(createDirectories(at("a/b/c")));
    EXPECT_TRUE(createDirectories(at("a/b")));
    ASSERT_TRUE(writeFile(at("file"), "", 0600));
    // Something that exists is accepted only when it is a folder; a file under the name is a
    // failure.
    const auto overFile = createDirectories(at("file"));
    ASSERT_FALSE(overFile);
    EXPECT_EQ(overFile.error().text(), "mkdir " + at("file") + ": " + systemMessage(overFile.error().systemCode()));
#ifdef _WIN32
    EXPECT_TRUE(isAlreadyExists(overFile.error())) << "the folder's creation is what failed";
#endif
    EXPECT_FALSE(createDirectories(at("file/sub")));
    // Unlike createDirectories, the single-folder call fails when the folder exists.
    EXPECT_FALSE(createDirectory(at("a")));
}

TEST_F(FsTest, LongPathsWork) {
    // Well past the classic 260-character limit of Windows paths.
    std::string deep = root_;
    // Eight names of 40 letters with their separators add 328 characters to the root's own length.
    for (int i = 0; i < 8; ++i) deep = joinPath({deep, std::string(40, static_cast<char>('a' + i))});
    ASSERT_GT(deep.size(), 330u);
    ASSERT_TRUE(createDirectories(deep));
    const std::string file = joinPath({deep, "settings.ini"});
    ASSERT_TRUE(writeFile(file, "x", 0600));
    EXPECT_EQ(*readFile(file), "x");
    ASSERT_TRUE(rename(file, joinPath({deep, "moved.ini"})));
    EXPECT_TRUE(lookup(joinPath({deep, "moved.ini"})));
    // The name is the first of the eight folders, forty times "a", so the whole chain goes with
    // it. removeAll also succeeds on a missing path; the lookup after it is what proves the
    // removal.
    ASSERT_TRUE(removeAll(at("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")));
    EXPECT_FALSE(lookup(deep));
}

TEST_F(FsTest, RemoveAllTakesWholeTreesAndMissingPaths) {
    ASSERT_TRUE(createDirectories(at("t/x/y")));
    ASSERT_TRUE(writeFile(at("t/x/y/f"), "1", 0600));
    ASSERT_TRUE(writeFile(at("t/ro"), "1", 0400));  // read-only files go too
    ASSERT_TRUE(removeAll(at("t")));
    EXPECT_FALSE(lookup(at("t")));
    EXPECT_TRUE(removeAll(at("never-there")));
}

TEST_F(FsTest, AbsolutePathResolvesAndCleans) {
    // An empty path stands for the current folder, as "." does.
    const auto cwd = absolutePath("");
    ASSERT_TRUE(cwd);
    EXPECT_EQ(*absolutePath("."), *cwd);
    // "a" cancels out against ".." without having to exist, and the trailing slash goes.
    EXPECT_EQ(*absolutePath("a/../b/"), joinPath({*cwd, "b"}));
    EXPECT_EQ(*absolutePath(root_ + "/x/./y/.."), joinPath({root_, "x"}));
}

TEST_F(FsTest, StartReportsAMissingFolderAndAMissingProgram) {
    // Both the folder and the program in it are missing; the folder must be the one reported.
    const auto noFolder = startDetached(at("gone/Ulmor.exe"), at("gone"));
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error().text(), "chdir " + at("gone") + ": " + systemMessage(noFolder.error().systemCode()));

    // The folder exists this time, so the failure comes from starting the program.
    const auto noProgram = startDetached(at("Ulmor.exe"), root_);
    ASSERT_FALSE(noProgram);
    EXPECT_EQ(noProgram.error().text(),
              "fork/exec " + at("Ulmor.exe") + ": " + systemMessage(noProgram.error().systemCode()));
}

}  // namespace
}  // namespace ulmor::platform
