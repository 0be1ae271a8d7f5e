/*
 * Checks that unpacking in two passes leaves the same result as unpacking in one. The early pass
 * writes files from an archive that arrives in small pieces, and the second pass completes the
 * same folder from the archive on disk, given the list the early pass returned. Each outcome is
 * gathered into a Left, holding the error, the tree and the written list, so one comparison covers
 * them together. The archives include well-formed, unusual and refused ones, and some where the
 * arriving bytes differ from those on disk.
 */
#include "package/early_unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/stream.h"
#include "package/zip_writer.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"
#include "tests/support/zip_builder.h"

namespace ulmor::package {
namespace {

using testing::TestDir;
using testing::varied;
using testing::ZipBuilder;
using testing::ZipItem;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// An archive's bytes as a download brings them: a few thousand at a time.
class Trickle final : public ZipSource {
public:
    // Holds a view and copies nothing, so the archive's bytes must outlive the source.
    explicit Trickle(std::string_view bytes) : bytes_(bytes) {}
    Result<std::size_t> readAt(std::uint64_t offset, char* data, std::size_t size) override {
        // An offset at or past the end reads as the end; returning here also keeps the subtraction
        // below from wrapping.
        if (offset >= bytes_.size()) return std::size_t{0};
        // Reads come back short even in the middle, so the reader under test has to ask again. For
        // 10000 bytes and requests of 8192, offset 0 gives 4093, offset 4093 gives 4093 and offset
        // 8186 gives the last 1814.
        const std::size_t n = std::min({size, static_cast<std::size_t>(bytes_.size() - offset), std::size_t{4093}});
        std::copy_n(bytes_.data() + offset, n, data);
        return n;
    }
    [[nodiscard]] std::uint64_t size() const noexcept override { return bytes_.size(); }

private:
    std::string_view bytes_;
};

// What an unpack left: its error ("" for none), the files with their
// content and, on POSIX, whether each may be run, and the written list.
struct Left {
    std::string error;
    // Keyed by the path relative to the destination, with forward slashes, so trees under
    // different roots compare equal.
    std::map<std::string, std::string> tree;
    WrittenFiles written;
    bool operator==(const Left&) const = default;
};

std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    // An unpack refused early may leave no folder at all, and the iterator below would throw on a
    // missing path.
    if (!std::filesystem::exists(root)) return tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        // Folders are passed over, so an empty folder left behind by one way of unpacking does not
        // count as a difference.
        if (!item.is_regular_file()) continue;
        std::string text = testing::contents(item.path().string());
#ifndef _WIN32
        const auto perms = std::filesystem::status(item.path()).permissions();
        // The mark is joined to the content, so a file with the right bytes and the wrong mode
        // still compares as different.
        if ((perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none) text += " (runs)";
#endif
        tree[std::filesystem::relative(item.path(), root).generic_string()] = text;
    }
    return tree;
}

// The error with the destination's path put as OUT, so two destinations compare.
Left leftBy(const Status& status, const std::string& out, WrittenFiles written) {
    // Messages may name a path below the destination; without the replacement the same fault under
    // "plain" and under "out" would never compare equal.
    std::string error = status ? "" : status.error().text();
    for (std::size_t at = error.find(out); at != std::string::npos; at = error.find(out))
        error.replace(at, out.size(), "OUT");
    // The tree is read after a failed unpack too, so the files left behind by a failure are part
    // of the comparison.
    return {error, treeOf(out), std::move(written)};
}

Left plainUnpack(const std::string& archive, const std::string& out) {
    WrittenFiles written;
    const Status status = unpack(archive, out, {}, {}, &written, 4);
    return leftBy(status, out, std::move(written));
}

// The early pass over `arriving`, then the rest from the checked archive;
// `early` receives how many files the early pass gave.
Left earlyUnpack(std::string_view arriving, const std::string& archive, const std::string& out, std::size_t& early,
                 std::uint64_t limit = kNoLimit) {
    Trickle source(arriving);
    // This pass gives back a list and no status. What it could not write shows as fewer entries,
    // and the error that counts comes from unpackRest.
    const EarlyFiles files = unpackArriving(source, out, limit, {}, 4);
    early = files.entries.size();
    WrittenFiles written;
    // Works on the same folder as the early pass and takes its list, so it must run second.
    const Status status = unpackRest(archive, out, files, {}, {}, &written, 4);
    return leftBy(status, out, std::move(written));
}

std::string publisherArchive(const TestDir& dir) {
    const std::string path = dir / "published.zip";
    // The checks are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function returning a string cannot do.
    auto file = platform::File::create(path, 0600, platform::File::Create::Truncate);
    EXPECT_TRUE(file);
    ZipWriter writer(*file);
    for (int i = 0; i < 40; ++i) {
        // Sizes run from 0 to 39 * 3001 = 117039 bytes, so the empty file is covered along with
        // ones that need many short reads.
        const std::string data(std::size_t(i) * 3001, static_cast<char>('a' + i % 7));
        MemoryReader reader(data);
        EXPECT_TRUE(writer.add("assets/" + std::to_string(i) + ".pak", i == 3 ? 0755 : 0644, reader, data.size()));
    }
    // The archive has to be finished and then closed before it is read back below.
    EXPECT_TRUE(writer.finish());
    EXPECT_TRUE(file->close());
    return testing::contents(path);
}

// `count` files of varied sizes in three folders, the second executable;
// file `other`, if any, with other bytes of the same length.
ZipBuilder filesOf(int count, bool descriptors, int other = -1) {
    ZipBuilder builder;
    for (int i = 0; i < count; ++i) {
        // Another seed gives other bytes while the length stays i * 1777. File 0 is empty, so
        // naming it as `other` would change nothing; the default -1 matches no file.
        const auto seed = static_cast<unsigned>(i == other ? 1000 + i : i);
        ZipItem item("d" + std::to_string(i % 3) + "/f" + std::to_string(i), varied(std::size_t(i) * 1777, seed));
        if (descriptors) item.withDescriptor();
        if (i == 1) item.attributes(testing::kUnixExecutable);
        builder.add(item);
    }
    return builder;
}

std::string fixture(const char* name) {
    return testing::contents(std::string(ULMOR_SOURCE_DIR) + "/tests/data/zip/" + name);
}

TEST(EarlyUnpack, LeavesExactlyWhatUnpackLeaves) {
    TestDir scratch;
    // Several of these archives are refused. The test asks for no particular error, only that both
    // ways fail alike and leave the same files. An `early` of 0 therefore promises nothing about
    // the first pass.
    const struct {
        const char* label;
        std::string archive;
        std::size_t early;  // files the early pass must give, at least
    } cases[] = {
        {"the publisher's archive: data descriptors", publisherArchive(scratch), 40},
        {"sizes in the local headers", filesOf(30, false).build(), 30},
        {"ZIP64 fields and descriptors", filesOf(30, true).build(true), 30},
        {"ZIP64 fields, sizes in the local headers", filesOf(30, false).build(true), 30},
        {"Info-ZIP", fixture("infozip.zip"), 5},
        {"Info-ZIP streamed", fixture("infozip-streamed.zip"), 0},
        {"Python streamed", fixture("python-streamed.zip"), 2},
        {"Python ZIP64", fixture("python-zip64.zip"), 5},
        {"junk in front", fixture("go/test-prefix.zip"), 0},
        {"descriptors without their signature", fixture("go/go-no-datadesc-sig.zip"), 0},
        {"a stored entry with a descriptor",
         ZipBuilder().file("a", "x").add(ZipItem("b", "stored").stored().withDescriptor()).file("c", "z").build(), 1},
        {"a checksum error between good files",
         ZipBuilder().file("a", varied(9000, 1)).add(ZipItem("b", "bad").withCrc(7)).file("c", "after").build(), 1},
        {"a refused name between good files", ZipBuilder().file("a", "x").file("../b", "y").file("c", "z").build(), 1},
        {"one name twice", ZipBuilder().file("a", "x").file("b", "y").file("a", "z").build(), 2},
        {"a symbolic link the directory declares",
         ZipBuilder().file("a", "x").add(ZipItem("b", "target").attributes(testing::kUnixSymlink)).build(), 2},
    };
    for (const auto& c : cases) {
        TestDir dir;
        // The disk holds the same bytes that arrive, so a difference can come only from the
        // two-pass path.
        testing::writeWithFolders(dir / "package.zip", c.archive);
        const Left plain = plainUnpack(dir / "package.zip", dir / "plain");
        std::size_t early = 0;
        const Left left = earlyUnpack(c.archive, dir / "package.zip", dir / "out", early);
        EXPECT_EQ(left, plain) << c.label << ": " << left.error << " / " << plain.error;
        EXPECT_GE(early, c.early) << c.label;
    }
}

// Bytes that arrived and are not the checked archive's leave nothing of
// theirs, though their headers looked right.
TEST(EarlyUnpack, KeepsNoEarlyFileTheCheckedArchiveDescribesOtherwise) {
    const std::string checked = filesOf(12, true).build();
    // The twelve files come first and unchanged; the planted one follows them and is absent from
    // the checked archive.
    const std::string withPlanted = filesOf(12, true).file("d0/planted.dll", "evil").build();
    // Changing file 11 alters the last file, changing file 4 one with others after it, so a
    // mismatch is met both at the end and in the middle.
    const struct {
        const char* label;
        std::string arrived;
    } cases[] = {
        {"a file the directory does not list", withPlanted},
        {"other bytes in one file, with their own CRC-32", filesOf(12, true, 11).build()},
        {"other bytes in a file before others", filesOf(12, true, 4).build()},
        {"another archive altogether", filesOf(5, false).build()},
        {"nothing that reads as an archive", std::string(4096, 'P')},
    };
    for (const auto& c : cases) {
        TestDir dir;
        testing::writeWithFolders(dir / "package.zip", checked);
        const Left plain = plainUnpack(dir / "package.zip", dir / "plain");
        // If the plain unpack failed, the comparison below could pass on two equal failures, so
        // success is required first.
        ASSERT_EQ(plain.error, "") << c.label;
        std::size_t early = 0;
        EXPECT_EQ(earlyUnpack(c.arrived, dir / "package.zip", dir / "out", early), plain) << c.label;
        EXPECT_FALSE(testing::exists(dir / "out/d0/planted.dll")) << c.label;
    }
}

TEST(EarlyUnpack, StopsAtItsLimitAndTheRestIsWrittenAfter) {
    // The files hold 1777 * (0 + 1 + ... + 19) = 337630 bytes unpacked, far above the limit of
    // 20000 used below.
    const std::string archive = filesOf(20, true).build();
    TestDir dir;
    testing::writeWithFolders(dir / "package.zip", archive);
    const Left plain = plainUnpack(dir / "package.zip", dir / "plain");
    std::size_t early = 0;
    EXPECT_EQ(earlyUnpack(archive, dir / "package.zip", dir / "out", early, 20000), plain);
    // The two bounds show that the limit cut the early pass partway: it gave something, but not
    // all 20 files. The equality above shows that the second pass made up the rest.
    EXPECT_GT(early, 0U);
    EXPECT_LT(early, 20U);
}

}  // namespace
}  // namespace ulmor::package
