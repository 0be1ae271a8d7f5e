/*
 * Runs unpack on real archives and compares both its status and the files it leaves on disk, and
 * calls admitEntry directly for sizes too large to build. Most archives come from ZipBuilder: a
 * test writes the bytes to package.zip in a fresh TestDir, unpacks to "out" beside it and hands
 * the status to expectOutcome or checks it in place. Other tests cover the progress reports,
 * stopping, the list of written files, and equal results for different thread counts. The last
 * ones unpack stored archives made by other tools and projects.
 */
#include "package/unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/quote.h"
#include "platform/fs.h"
#include "platform/system_error.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"
#include "tests/support/zip_builder.h"

namespace ulmor::package {
namespace {

using testing::contents;
using testing::exists;
using testing::kMadeByDos;
using testing::kUnixDirectory;
using testing::kUnixExecutable;
using testing::kUnixFifo;
using testing::kUnixSymlink;
using testing::TestDir;
using testing::varied;
using testing::ZipBuilder;
using testing::ZipItem;

// What one unpack must leave: its error text ("" for success; "system" for
// any error of the platform) and files with their content, or files that
// must not exist (kAbsent).
struct Outcome {
    // The text of a platform error differs between systems, so "system" asks only for the kind
    // ErrorKind::System; any other text must match in full.
    std::string error;
    // An empty string and kAbsent are different demands: "" means the file must have no content,
    // kAbsent that nothing may exist at the path. A path left out of the list is not checked at
    // all, so an empty list leaves only the status to judge.
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
};
constexpr std::nullopt_t kAbsent = std::nullopt;

// A failed ASSERT returns from this helper only, not from the calling test. The file checks of
// that case are then skipped, while the caller's loop goes on to its next case.
void expectOutcome(const Status& status, const TestDir& dir, const Outcome& want, const std::string& label) {
    if (want.error.empty()) {
        EXPECT_TRUE(status) << label << ": " << status.error().text();
    } else if (want.error == "system") {
        ASSERT_FALSE(status) << label;
        EXPECT_TRUE(status.error().is(ErrorKind::System)) << label << ": " << status.error().text();
    } else {
        ASSERT_FALSE(status) << label;
        EXPECT_EQ(status.error().text(), want.error) << label;
    }
    // This runs after an expected refusal too, because what a refused archive leaves behind is
    // part of the outcome. Names are relative to "out", so a file written elsewhere would go
    // unnoticed here.
    for (const auto& [name, content] : want.files) {
        const std::string path = dir / ("out/" + name);
        if (!content) {
            EXPECT_FALSE(exists(path)) << label << ": " << name << " was written";
        } else {
            EXPECT_EQ(contents(path), *content) << label << ": " << name;
        }
    }
}

// Leaves "out" uncreated and passes no observer, stop token or thread count. Tests that check
// whether unpack made the folder depend on the first of these.
Status unpackBytes(const TestDir& dir, const std::string& archive) {
    testing::writeWithFolders(dir / "package.zip", archive);
    return unpack(dir / "package.zip", dir / "out");
}

struct GeneratedCase {
    const char* label;
    // Items enter the archive in this order, and the expected files rely on it: entries before the
    // bad one are written, those after it are not.
    std::vector<ZipItem> items;
    Outcome want;
};

TEST(Unpack, RefusesHostileEntriesBeforeWritingThem) {
    using Z = ZipItem;
    // Stored with a declared size of 99, these 100 bytes must leave a file of the first 99 and
    // then an error about the one left over.
    const std::string big(100, 'x');
    // The leftovers show how far an entry got. A refused name or type creates no file. An
    // unsupported method or an encrypted entry leaves an empty one. Wrong sizes leave the data up
    // to the shorter of the two lengths: "abcdef" declared as 3 leaves "abc", and "abc" declared
    // as 4 leaves "abc" as well. A repeated name is a platform error and the first file keeps its
    // content "1", so unpack does not overwrite. A space at the end of the whole name and one at
    // the end of an inner segment give different messages.
    const GeneratedCase cases[] = {
        {"directory entry",
         {Z("ok.txt", "ok"), Z("a/").attributes(kUnixDirectory), Z("later.txt", "no")},
         {"invalid ZIP path \"a/\"", {{"ok.txt", "ok"}, {"a", kAbsent}, {"later.txt", kAbsent}}}},
        {"name ending in a slash from any host",
         {Z("b/").madeBy(0x0A14, 0)},
         {"invalid ZIP path \"b/\"", {{"b", kAbsent}}}},
        {"DOS directory bit", {Z("dir").madeBy(kMadeByDos, 0x10)}, {"invalid ZIP path \"dir\"", {{"dir", kAbsent}}}},
        {"Unix symbolic link",
         {Z("link", "/etc/passwd").attributes(kUnixSymlink)},
         {"invalid ZIP path \"link\"", {{"link", kAbsent}}}},
        {"Unix named pipe", {Z("fifo").attributes(kUnixFifo)}, {"invalid ZIP path \"fifo\"", {}}},
        {"climbing out", {Z("../x", "x")}, {"invalid ZIP path \"../x\"", {}}},
        {"backslash", {Z("a\\b", "x")}, {"invalid ZIP path \"a\\\\b\"", {}}},
        {"device name", {Z("CON.txt", "x")}, {"invalid ZIP path \"CON.txt\"", {}}},
        // Windows drops the spaces that end a stem and opens the device.
        {"device name before spaces", {Z("nul .log", "x")}, {"invalid ZIP path \"nul .log\"", {{"nul .log", kAbsent}}}},
        {"device name before a space", {Z("CON .txt", "x")}, {"invalid ZIP path \"CON .txt\"", {}}},
        {"device name before a space in a folder", {Z("bin/COM1 .x", "x")}, {"invalid ZIP path \"bin/COM1 .x\"", {}}},
        {"device name before two spaces", {Z("AUX  .y", "x")}, {"invalid ZIP path \"AUX  .y\"", {}}},
        {"device folder before a space", {Z("lpt1 /f", "x")}, {"invalid ZIP path \"lpt1 /f\"", {}}},
        {"segment ending in a dot", {Z("a./b", "x")}, {"invalid ZIP path \"a./b\"", {}}},
        {"non-ASCII name", {Z("caf\xc3\xa9.txt", "x")}, {"invalid ZIP path \"caf\xc3\xa9.txt\"", {}}},
        {"name ending in a space",
         {Z("notes.txt ", "x")},
         {"invalid ZIP path \"notes.txt \"", {{"notes.txt ", kAbsent}}}},
        {"segment ending in a space",
         {Z("dir /file.txt", "x")},
         {"invalid ZIP component", {{"dir /file.txt", kAbsent}, {"dir ", kAbsent}}}},
        {"declared one byte over 2 GiB",
         {Z("huge", "x").declaring(2147483649)},
         {"package exceeds install limit", {{"huge", kAbsent}}}},
        // Exactly 2 GiB passes the size test; the short data then fails the copy.
        {"declared exactly 2 GiB", {Z("huge", "x").declaring(2147483648)}, {"unexpected EOF", {{"huge", "x"}}}},
        {"more deflated data than declared",
         {Z("f", "abcdef").declaring(3)},
         {"zip: not a valid zip file", {{"f", "abc"}}}},
        {"more stored data than declared",
         {Z("f", big).stored().declaring(99)},
         {"zip: not a valid zip file", {{"f", big.substr(0, 99)}}}},
        {"less data than declared", {Z("f", "abc").declaring(4)}, {"unexpected EOF", {{"f", "abc"}}}},
        {"wrong CRC-32", {Z("f", "abc").withCrc(1)}, {"zip: checksum error", {}}},
        {"wrong CRC-32 in the data descriptor", {Z("f", "abc").withDescriptor(7)}, {"zip: checksum error", {}}},
        {"other method",
         {Z("ok", "1"), Z("f", "BZh").withMethod(12)},
         {"zip: unsupported compression algorithm", {{"ok", "1"}, {"f", ""}}}},
        {"AES-encrypted, method 99",
         {Z("f", "sealed").withMethod(99).encrypted()},
         {"zip: unsupported compression algorithm", {{"f", ""}}}},
        {"encrypted and stored",
         {Z("f", "sealed").stored().encrypted()},
         {"zip: encrypted entries are not supported", {{"f", ""}}}},
        {"encrypted and deflated",
         {Z("f", "sealed").encrypted()},
         {"zip: encrypted entries are not supported", {{"f", ""}}}},
        {"same name twice", {Z("x", "1"), Z("x", "2")}, {"system", {{"x", "1"}}}},
        {"file then a file beneath it", {Z("a", "1"), Z("a/b", "2")}, {"system", {{"a", "1"}}}},
    };
    for (const auto& c : cases) {
        // Each case needs its own folder: several use the name "f", and a file left by an earlier
        // case would make the next one fail as already existing.
        TestDir dir;
        ZipBuilder builder;
        for (const ZipItem& item : c.items) builder.add(item);
        expectOutcome(unpackBytes(dir, builder.build()), dir, c.want, c.label);
    }
}

TEST(Unpack, WritesWhatPassesWithNamesAsStored) {
    using Z = ZipItem;
    // These are the near misses of the refusals above. "CON .txt" is refused because its stem is
    // CON once the trailing space is dropped, while the stem "CON x" stays an ordinary name. A
    // stored CRC of 0 passes although "abc" has another checksum, so 0 counts as no checksum
    // given.
    const GeneratedCase cases[] = {
        {"space inside a segment", {Z("docs/read me.txt", "hello")}, {"", {{"docs/read me.txt", "hello"}}}},
        {"names near a device name",
         {Z("CON_.txt", "1"), Z("console.txt", "2"), Z("CON x.txt", "3")},
         {"", {{"CON_.txt", "1"}, {"console.txt", "2"}, {"CON x.txt", "3"}}}},
        {"empty entry", {Z("empty").stored()}, {"", {{"empty", ""}}}},
        {"zero CRC-32 is not compared", {Z("f", "abc").withCrc(0)}, {"", {{"f", "abc"}}}},
        {"data descriptor", {Z("d/f", "streamed").withDescriptor()}, {"", {{"d/f", "streamed"}}}},
        {"stored and deflated side by side",
         {Z("a/s", "stored").stored(), Z("a/d", std::string(5000, 'z'))},
         {"", {{"a/s", "stored"}, {"a/d", std::string(5000, 'z')}}}},
    };
    for (const auto& c : cases) {
        TestDir dir;
        ZipBuilder builder;
        for (const ZipItem& item : c.items) builder.add(item);
        expectOutcome(unpackBytes(dir, builder.build()), dir, c.want, c.label);
        // The same items are built again in ZIP64 form and must give the same outcome. A second
        // folder is needed because the files of the first run already exist in dir.
        TestDir dir64;
        expectOutcome(unpackBytes(dir64, builder.build(true)), dir64, c.want, std::string(c.label) + " (ZIP64)");
    }
}

// Each file's size and CRC-32 for the release's file record: the entry's
// own CRC where reading checks it, else the one summed from the data.
TEST(Unpack, ListsEachWrittenFileWithItsSizeAndCrc) {
    using Z = ZipItem;
    using testing::crcOf;
    const TestDir dir;
    testing::writeWithFolders(dir / "package.zip", ZipBuilder()
                                                       .add(Z("a.txt", "alpha"))
                                                       .add(Z("b/unchecked.bin", "beta").withCrc(0))
                                                       .add(Z("c.txt", "streamed").withDescriptor())
                                                       .add(Z("empty").stored())
                                                       .build());
    WrittenFiles written;
    // The empty observer and stop token are passed only to reach the last argument, the list to
    // fill.
    ASSERT_TRUE(unpack(dir / "package.zip", dir / "out", {}, {}, &written));
    // The list follows the order of the archive. unchecked.bin carries a stored CRC of 0, yet the
    // list must show the sum over "beta". For the empty file 0 is the true value, since the CRC-32
    // of no data is 0.
    EXPECT_EQ(written, (WrittenFiles{{"a.txt", 5, crcOf("alpha")},
                                     {"b/unchecked.bin", 4, crcOf("beta")},
                                     {"c.txt", 8, crcOf("streamed")},
                                     {"empty", 0, 0}}));
}

TEST(Unpack, TellsTheObserverHowFarItGotAndEndsOnAStop) {
    ZipBuilder builder;
    // The three sizes are 3 MiB, 3 bytes and 0, together 3145728 + 3 = 3145731. The empty entry
    // adds no bytes but still counts among the entries done.
    builder.add(ZipItem("a", std::string(3u << 20, 'a'))).add(ZipItem("b", "bee")).add(ZipItem("c", ""));
    TestDir dir;
    testing::writeWithFolders(dir / "package.zip", builder.build());
    std::vector<UnpackProgress> seen;
    const auto record = [&seen](const UnpackProgress& p) { seen.push_back(p); };
    ASSERT_TRUE(unpack(dir / "package.zip", dir / "out", record));
    // Calling back() on an empty vector is undefined, so the test must end here if no report came.
    ASSERT_FALSE(seen.empty());
    const UnpackProgress& last = seen.back();
    EXPECT_EQ(last.entriesDone, 3U);
    EXPECT_EQ(last.entriesTotal, 3U);
    EXPECT_EQ(last.bytesWritten, (3u << 20) + 3);
    EXPECT_EQ(last.bytesTotal, (3u << 20) + 3);

    // A stop ends it at the next chunk: nothing after it is written.
    std::stop_source stop;
    // The stop is requested before unpack starts, so the outcome does not depend on timing. Only
    // "b" is checked afterwards; the test leaves open whether anything of "a" reached the disk.
    stop.request_stop();
    TestDir stopped;
    testing::writeWithFolders(stopped / "package.zip", builder.build());
    const Status status = unpack(stopped / "package.zip", stopped / "out", {}, stop.get_token());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(exists(stopped / "out/b"));
}

TEST(Unpack, NamesDifferingOnlyInCaseMeetOnlyWhereTheFileSystemIgnoresCase) {
    TestDir dir;
    const Status status = unpackBytes(dir, ZipBuilder().file("Readme.txt", "1").file("README.txt", "2").build());
#ifdef _WIN32
    // Both names lead to one file here, so creating the second fails as already existing and the
    // first keeps its content.
    ASSERT_FALSE(status);
    EXPECT_TRUE(platform::isAlreadyExists(status.error())) << status.error().text();
    EXPECT_EQ(contents(dir / "out/Readme.txt"), "1");
#else
    // Here the names are two separate files, and each must hold its own content.
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(contents(dir / "out/Readme.txt"), "1");
    EXPECT_EQ(contents(dir / "out/README.txt"), "2");
#endif
}

// The count is judged before any entry: at the limit the archive goes on to
// its first entry (a bad name here, so nothing is written and the test stays
// quick where creating 20,000 files is slow), one more is refused at once.
TEST(Unpack, CountsEntriesBeforeWritingAny) {
    for (const std::size_t count : {kMaxPackageEntries, kMaxPackageEntries + 1}) {
        TestDir dir;
        ZipBuilder builder;
        builder.add(ZipItem("../first").stored());
        // Counting starts at 1 because "../first" is already in the archive, which brings the
        // total to exactly count. The modulo spreads the files over 50 folders, and i in the name
        // keeps each one unique.
        for (std::size_t i = 1; i < count; ++i) {
            builder.add(ZipItem("d" + std::to_string(i % 50) + "/f" + std::to_string(i)).stored());
        }
        const Status status = unpackBytes(dir, builder.build());
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().text(),
                  count == kMaxPackageEntries ? "invalid ZIP path \"../first\"" : "too many files");
        // Neither refusal may create "out": the folder must not appear before an entry has passed
        // its checks.
        EXPECT_FALSE(exists(dir / "out"));
    }
}

TEST(Unpack, EmptyArchiveLeavesTheDestinationUncreated) {
    TestDir dir;
    // Success does not imply that the destination exists; a caller has to expect a missing folder
    // after unpacking an archive without entries.
    ASSERT_TRUE(unpackBytes(dir, ZipBuilder().build()));
    EXPECT_FALSE(exists(dir / "out"));
}

TEST(Unpack, ChecksFileTypeNameAndSizesInOrder) {
    // Builds only the fields that these checks are tested with, so sizes of several GiB cost
    // nothing. Without further arguments the entry is a regular file made on Unix.
    auto entry = [](std::string name, std::uint64_t size, std::uint16_t madeBy = testing::kMadeByUnix,
                    std::uint32_t attributes = testing::kUnixFile) {
        ZipEntry e;
        e.name = std::move(name);
        e.uncompressedSize = size;
        e.versionMadeBy = madeBy;
        e.externalAttributes = attributes;
        return e;
    };
    const std::uint64_t gib2 = kMaxEntrySize;
    struct Case {
        const char* label;
        std::vector<ZipEntry> entries;
        std::string error;  // of the last entry; the ones before it pass
    } cases[] = {
        {"three entries of 2 GiB",
         {entry("a", gib2), entry("b", gib2), entry("c", gib2)},
         "package exceeds install limit"},
        {"5 GiB in all", {entry("a", gib2), entry("b", gib2), entry("c", gib2 / 2)}, ""},
        {"5 GiB and one byte",
         {entry("a", gib2), entry("b", gib2), entry("c", gib2 / 2 + 1)},
         "package exceeds install limit"},
        {"name test before size test", {entry("a b ", gib2 + 1)}, "invalid ZIP path \"a b \""},
        {"component test before size test", {entry("a /b", gib2 + 1)}, "invalid ZIP component"},
        {"Unix socket", {entry("s", 0, 0x0314, 0140755u << 16)}, "invalid ZIP path \"s\""},
        {"Unix block device", {entry("s", 0, 0x0314, 060600u << 16)}, "invalid ZIP path \"s\""},
        {"OS X directory", {entry("s", 0, 0x1314, kUnixDirectory)}, "invalid ZIP path \"s\""},
        {"NTFS directory bit", {entry("s", 0, 0x0B14, 0x10)}, "invalid ZIP path \"s\""},
        {"VFAT directory bit", {entry("s", 0, 0x0E14, 0x10)}, "invalid ZIP path \"s\""},
        {"Unix mode 0 is a file", {entry("s", 0, 0x0314, 0)}, ""},
        {"directory bit means nothing on Unix", {entry("s", 0, 0x0314, (0100644u << 16) | 0x10)}, ""},
        {"other hosts: attributes ignored", {entry("s", 0, 0x0A14, kUnixDirectory | 0x10)}, ""},
    };
    for (const auto& c : cases) {
        // admitEntry is given the same total for all entries of a case, which is how earlier sizes
        // count against the limit; it must start at 0 again for the next case.
        std::uint64_t total = 0;
        Status status;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            status = admitEntry(c.entries[i], total);
            // status is overwritten in each round, so a refusal of an earlier entry has to be
            // caught here or the last result would hide it.
            if (i + 1 < c.entries.size()) {
                ASSERT_TRUE(status) << c.label;
            }
        }
        if (c.error.empty()) {
            EXPECT_TRUE(status) << c.label << ": " << status.error().text();
        } else {
            ASSERT_FALSE(status) << c.label;
            EXPECT_EQ(status.error().text(), c.error) << c.label;
        }
    }
}

#ifndef _WIN32
TEST(Unpack, KeepsTheOwnerExecuteBitOnPosix) {
    TestDir dir;
    // dos.exe carries the same attributes as Ulmor but a DOS host, so its upper bits must not be
    // taken for a Unix mode and it gets no execute bit.
    const std::string archive = ZipBuilder()
                                    .add(ZipItem("Ulmor", "#!").attributes(kUnixExecutable))
                                    .add(ZipItem("data.pak", "d"))
                                    .add(ZipItem("dos.exe", "MZ").madeBy(kMadeByDos, kUnixExecutable))
                                    .build();
    ASSERT_TRUE(unpackBytes(dir, archive));
    using std::filesystem::perms;
    auto mode = [&](const char* name) {
        return std::filesystem::status((dir / (std::string("out/") + name))).permissions() & perms::all;
    };
    // The comparison is exact: owner_all is 0700 and read with write is 0600, so a bit for group
    // or others would fail the test as well. The folder itself must be 0700.
    EXPECT_EQ(mode("Ulmor"), perms::owner_all);
    EXPECT_EQ(mode("data.pak"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(mode("dos.exe"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(std::filesystem::status(dir / "out").permissions() & perms::all, perms::owner_all);
}
#endif

// Many files in a few folders: stored and deflated, with and without a data
// descriptor, some spanning several copy buffers, so writers interleave.
ZipBuilder manyFiles() {
    ZipBuilder builder;
    for (unsigned i = 0; i < 150; ++i) {
        // Every 25th file, six in all, is one and a half copy buffers long plus i bytes. The
        // others grow by 37 bytes a step, from 37 for i = 1 to 5513 for i = 149.
        const std::size_t size = i % 25 == 0 ? kCopyBufferSize * 3 / 2 + i : std::size_t{i} * 37;
        ZipItem item("d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i),
                     varied(size, i));
        // The conditions overlap on purpose of coverage: file 0 is stored and has a descriptor,
        // file 6 is stored with an unchecked CRC, and file 1 is plain deflated data.
        if (i % 3 == 0) item.stored();
        if (i % 4 == 0) item.withDescriptor();
        if (i % 4 == 2) item.withCrc(0);
        builder.add(item);
    }
    return builder;
}

TEST(Unpack, EveryThreadCountWritesTheSameTreeAndList) {
    TestDir dir;
    testing::writeWithFolders(dir / "package.zip", manyFiles().build());
    std::optional<std::map<std::string, std::string>> serialTree;
    WrittenFiles serialList;
    // 1 must come first: the tree and list of that run become the reference for the runs with 2
    // and 8 threads.
    for (const unsigned threads : {1U, 2U, 8U}) {
        // A folder for each count, since unpacking over the files of the run before would fail.
        const std::string out = dir / ("out" + std::to_string(threads));
        WrittenFiles written;
        std::vector<UnpackProgress> seen;
        // push_back takes no lock, so the test relies on unpack making these calls one at a time,
        // even with 8 writers.
        const auto record = [&seen](const UnpackProgress& p) { seen.push_back(p); };
        const Status status = unpack(dir / "package.zip", out, record, {}, &written, threads);
        ASSERT_TRUE(status) << threads << ": " << status.error().text();
        ASSERT_EQ(written.size(), 150U) << threads;
        // Neither counter may go back, whichever writer reports. Equal values are allowed, because
        // a report may advance only one of the two.
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GE(seen[i].entriesDone, seen[i - 1].entriesDone) << threads;
            EXPECT_GE(seen[i].bytesWritten, seen[i - 1].bytesWritten) << threads;
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().entriesDone, 150U);
        EXPECT_EQ(seen.back().bytesWritten, seen.back().bytesTotal);
        if (!serialTree) {
            serialTree = testing::snapshot(out);
            serialList = written;
            // Index 1 is file i = 1, in folders 1 % 7 and 1 % 3 with 1 * 37 bytes. These checks
            // tie the reference run to known values, so that three equally wrong runs cannot pass.
            EXPECT_EQ(written[1].name, "d1/s1/f1");
            EXPECT_EQ(written[1].crc32, testing::crcOf(varied(37, 1)));
            EXPECT_EQ((*serialTree)["d0/s0/f0"], varied(kCopyBufferSize * 3 / 2, 0));
        } else {
            EXPECT_EQ(testing::snapshot(out), *serialTree) << threads;
            EXPECT_EQ(written, serialList) << threads;
        }
    }
}

// The bad entry that unpacking one by one would meet first is the one
// reported, however late its fault shows; nothing after it stays.
TEST(Unpack, OfTwoBadEntriesTheFirstInOrderIsReported) {
    using Z = ZipItem;
    // Four copy buffers of data make the fault of the first bad entry show only at the end of its
    // data, which gives the other threads time to reach the second one.
    const std::string slow = varied(kCopyBufferSize * 4, 9);
    const struct {
        const char* label;
        ZipItem first, second;
        std::string error;
    } cases[] = {
        {"data short of its size, then a bad checksum", Z("first", slow).declaring(slow.size() + 1),
         Z("second", "x").withCrc(1), "unexpected EOF"},
        {"a bad checksum, then a refused name", Z("first", slow).withCrc(1), Z("../second", "x"),
         "zip: checksum error"},
        {"a bad checksum, then a name already written", Z("first", slow).stored().withCrc(1), Z("before/0", "again"),
         "zip: checksum error"},
    };
    for (const auto& c : cases) {
        ZipBuilder builder;
        for (int i = 0; i < 5; ++i) builder.add(Z("before/" + std::to_string(i), "b" + std::to_string(i)));
        builder.add(c.first);
        for (int i = 0; i < 30; ++i) builder.add(Z("between/" + std::to_string(i), varied(5000, i)));
        builder.add(c.second).add(Z("after", "a"));
        TestDir dir;
        testing::writeWithFolders(dir / "package.zip", builder.build());
        WrittenFiles written;
        // Eight threads let later entries run ahead, so the error to report has to be chosen by
        // position in the archive and not by which failed first.
        const Status status = unpack(dir / "package.zip", dir / "out", {}, {}, &written, 8);
        ASSERT_FALSE(status) << c.label;
        EXPECT_EQ(status.error().text(), c.error) << c.label;
        // The list is filled even when unpack fails, and its five places match the five entries
        // ahead of the bad one.
        EXPECT_EQ(written.size(), 5U) << c.label;
        EXPECT_EQ(contents(dir / "out/before/0"), "b0") << c.label;
        EXPECT_EQ(contents(dir / "out/before/4"), "b4") << c.label;
        // The bad entry's own file stays on disk although the list has room only for the five
        // before it. Code that cleans up after a failure cannot rely on the list alone.
        EXPECT_TRUE(exists(dir / "out/first")) << c.label;
        // Whether or not another thread got as far as these entries, their files must be gone by
        // the time unpack returns.
        for (const char* name : {"between/0", "between/29", "second", "after"}) {
            EXPECT_FALSE(exists(dir / (std::string("out/") + name))) << c.label << ": " << name;
        }
    }
}

// Every file under `root`, by its path relative to it with "/" separators.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        // Folders are skipped, so an empty folder makes no difference to a comparison of two such
        // maps.
        if (!item.is_regular_file()) continue;
        files[std::filesystem::relative(item.path(), root).generic_string()] = contents(item.path().string());
    }
    return files;
}

// The tree that tests/data/make_zip_fixtures.sh packs.
std::map<std::string, std::string> fixtureTree() {
    std::string readme;
    for (int i = 0; i < 200; ++i) readme += "hello world\n";
    std::string blob;
    // Without the i / 256 term the bytes would repeat every 256 positions. With it each block is
    // shifted by one: i = 0 gives 0, and i = 256 gives (9472 + 1) % 256 = 1.
    for (int i = 0; i < 3000; ++i) blob += static_cast<char>((i * 37 + i / 256) % 256);
    return {{"docs/readme.txt", readme},
            {"docs/read me.txt", "spaces kept\n"},
            {"bin/blob.bin", blob},
            {"bin/run.sh", "#!/bin/sh\necho hi\n"},
            {"empty.txt", ""}};
}

TEST(Unpack, ArchivesOfCommonToolsUnpackToExactlyTheirContent) {
    for (const char* fixture : {"infozip.zip", "infozip-streamed.zip", "python-streamed.zip", "python-zip64.zip"}) {
        TestDir dir;
        const Status status = unpack(std::string(ULMOR_SOURCE_DIR) + "/tests/data/zip/" + fixture, dir / "out");
        ASSERT_TRUE(status) << fixture << ": " << status.error().text();
        // Comparing whole maps also fails on a file too many, not just on one that is missing or
        // different.
        EXPECT_EQ(treeOf(dir / "out"), fixtureTree()) << fixture;
#ifndef _WIN32
        EXPECT_EQ(std::filesystem::status(dir / "out/bin/run.sh").permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << fixture;
#endif
    }
}

struct SampleCase {
    const char* file;
    Outcome want;
};

TEST(Unpack, PeerSamples) {
    // Several rows separate archives that look alike. Junk around an archive passes in
    // test-prefix.zip and test-trailing-junk.zip, while incons-trailing-garbage.zip is refused. In
    // the name with a zero byte, the message shows the byte as \x00, and "te" must not exist,
    // which is the file that cutting the name at that byte would create. testempty.zip succeeds
    // with nothing to check on disk.
    const SampleCase cases[] = {
        {"go/test.zip", {"", {{"test.txt", "This is a test text file.\n"}}}},
        {"go/test-trailing-junk.zip", {"", {{"test.txt", "This is a test text file.\n"}}}},
        {"go/test-prefix.zip", {"", {{"test.txt", "This is a test text file.\n"}}}},
        {"go/dd.zip", {"", {{"filename", "This is a test textfile.\n"}}}},
        {"go/go-with-datadesc-sig.zip", {"", {{"foo.txt", "foo\n"}, {"bar.txt", "bar\n"}}}},
        {"go/go-no-datadesc-sig.zip", {"", {{"foo.txt", "foo\n"}, {"bar.txt", "bar\n"}}}},
        {"go/zip64.zip", {"", {{"README", "This small file is in ZIP64 format.\n"}}}},
        {"go/subdir.zip", {"invalid ZIP path \"a/\"", {{"a", kAbsent}}}},
        {"go/symlink.zip", {"invalid ZIP path \"symlink\"", {{"symlink", kAbsent}}}},
        {"go/test-baddirsz.zip", {"zip: not a valid zip file", {}}},
        {"go/comment-truncated.zip", {"zip: not a valid zip file", {}}},
        {"libzip/testempty.zip", {"", {}}},
        {"libzip/broken.zip", {"zip: checksum error", {{"deflateok", kAbsent}}}},
        {"libzip/incons-data.zip", {"zip: checksum error", {}}},
        {"libzip/incons-local-crc.zip", {"", {{"a", "a"}}}},
        {"libzip/incons-local-filename.zip", {"zip: not a valid zip file", {{"a", ""}, {"b", kAbsent}}}},
        {"libzip/incons-central-compsize-larger.zip", {"zip: not a valid zip file", {}}},
        {"libzip/incons-central-size-larger.zip", {"unexpected EOF", {{"a", "a"}}}},
        {"libzip/incons-stored-size.zip", {"zip: not a valid zip file", {}}},
        {"libzip/incons-local-magic-bad.zip", {"zip: not a valid zip file", {{"a", ""}}}},
        {"libzip/incons-eocd-magic-bad.zip", {"zip: not a valid zip file", {}}},
        {"libzip/incons-cdoffset.zip", {"zip: not a valid zip file", {}}},
        {"libzip/incons-file-count-high.zip", {"zip: not a valid zip file", {}}},
        {"libzip/incons-eocd64.zip", {"zip: not a valid zip file", {}}},
        {"libzip/incons-zip64-checkcons-overflow.zip", {"zip: not a valid zip file", {}}},
        {"libzip/incons-filename-nul-byte.zip", {"invalid ZIP path \"te\\x00t\"", {{"te", kAbsent}}}},
        {"libzip/filename_duplicate.zip", {"system", {{"test1", "test1\n"}}}},
        {"libzip/filename_empty.zip", {"invalid ZIP path \"\"", {}}},
        {"libzip/multidisk.zip", {"zip: multi-disk archives are not supported", {}}},
        {"libzip/testfile-truncated.zip", {"zip: not a valid zip file", {}}},
        {"libzip/incons-streamed-2.zip", {"invalid ZIP path \"-\"", {}}},
        {"libzip/streamed-zip64.zip", {"invalid ZIP path \"-\"", {}}},
        {"libzip/incons-trailing-garbage.zip", {"zip: not a valid zip file", {}}},
        {"jwilk/absolute1.zip", {"invalid ZIP path \"/tmp/moo\"", {}}},
        {"jwilk/absolute2.zip", {"invalid ZIP path \"//tmp/moo\"", {}}},
        {"jwilk/relative0.zip", {"invalid ZIP path \"../moo\"", {}}},
        {"jwilk/relative2.zip", {"invalid ZIP path \"tmp/../../moo\"", {}}},
        {"jwilk/symlink.zip", {"invalid ZIP path \"moo\"", {{"moo", kAbsent}}}},
        {"jwilk/dirsymlink.zip", {"invalid ZIP path \"tmp\"", {{"tmp", kAbsent}}}},
        // Every entry's data overlaps every other's: refused on opening,
        // before gigabytes reach the disk.
        {"fifield/zbsm.zip", {"zip: overlapping entries", {{"0", kAbsent}}}},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const Status status = unpack(std::string(ULMOR_TESTDATA_DIR) + "/zip/" + c.file, dir / "out");
        expectOutcome(status, dir, c.want, c.file);
    }
}

}  // namespace
}  // namespace ulmor::package
