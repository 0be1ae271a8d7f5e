/*
 * Builds an old release on disk, describes a new one in a PatchIndex, packs the index with its
 * entries into a patch and runs applyPatch on it. The fixture keeps the index, the additional
 * entries and the old folder as members, which a test changes before calling apply. Calling SetUp
 * again restores the index and rewrites the old files, but it leaves `extra` and the "new" folder
 * as they are, so loops over several cases clear those themselves. The last test needs no fixture
 * and compares a patched tree with one unpacked from a full package.
 */
#include "package/patch_apply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"
#include "tests/support/zip_builder.h"

namespace ulmor::package {
namespace {

using testing::contents;
using testing::exists;
using testing::TestDir;
using testing::ZipBuilder;
using testing::ZipItem;

// No package is hashed for this: applyPatch only compares the index's digest with the base's as
// text, so any value in the right form will do as long as both sides share it.
const std::string kOldSha256(64, 'c');

std::string sha256(std::string_view bytes) { return crypto::sha256Hex(bytes).value_or(""); }

PatchFile fromPatch(std::string name, const std::string& bytes, bool executable = false) {
    // Built before the return, because the braces there are evaluated from left to right and
    // `name` is moved from first. The bytes give only the size and digest; the ZIP entry has to be
    // added separately.
    const std::string source = "files/" + name;
    return {std::move(name), bytes.size(), sha256(bytes), executable, PatchFile::From::Patch, source};
}

PatchFile fromOld(std::string name, std::string source, const std::string& bytes) {
    return {std::move(name), bytes.size(), sha256(bytes), false, PatchFile::From::Old, std::move(source)};
}

// An old release of three files and a patch that changes one, keeps one,
// renames one, drops none and adds one, executable.
class PatchApply : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("old/Ulmor.exe", "old exe");
        dir.write("old/lineup.json", "lineup");
        dir.write("old/pellix/ui.zip", "interface");
        // Tests reach into this list by position: 0 is the new executable, 1 the kept file and 2
        // the renamed one, so its order must not change. The closing false and empty list mean no
        // delta and no delta sources.
        index = {"1.0.0",
                 kOldSha256,
                 {fromPatch("Ulmor.exe", "new exe", true), fromOld("lineup.json", "lineup.json", "lineup"),
                  fromOld("pellix/ui-big.zip", "pellix/ui.zip", "interface"), fromPatch("tools/run.dll", "run")},
                 false,
                 {}};
    }

    // Writes the patch with the current index as its first entry.
    Status apply() {
        ZipBuilder built;
        built.add(ZipItem("patch.json", encodePatchIndex(index)));
        // These go in whether or not the index names them, since applyPatch checks the patch's
        // entries as a whole. A test can therefore add a bad entry without touching the index.
        for (const ZipItem& item : extra) built.add(item);
        built.file("files/Ulmor.exe", "new exe").file("files/tools/run.dll", "run");
        (void)platform::writeFile(dir / "patch.zip", built.build(), 0600);
        return applyPatch(dir / "patch.zip", base(), dir / "new");
    }

    // PatchBase holds views, so what it points at must outlive the call. That is why the folder is
    // a member string and not built here as a temporary.
    [[nodiscard]] PatchBase base() const { return {"1.0.0", kOldSha256, oldFolder}; }

    TestDir dir;
    // Initialised from `dir`, so it has to be declared after it.
    std::string oldFolder = dir / "old";
    PatchIndex index;
    std::vector<ZipItem> extra;
};

TEST_F(PatchApply, BuildsTheNewTreeFromNewAndOldBytes) {
    const Status applied = apply();
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(contents(dir / "new/Ulmor.exe"), "new exe");
    EXPECT_EQ(contents(dir / "new/lineup.json"), "lineup");
    EXPECT_EQ(contents(dir / "new/pellix/ui-big.zip"), "interface");
    EXPECT_EQ(contents(dir / "new/tools/run.dll"), "run");
    // The renamed file must appear under its new name alone.
    EXPECT_FALSE(exists(dir / "new/pellix/ui.zip"));
    // Old files are copied and not moved, so the old release stays whole.
    EXPECT_EQ(contents(dir / "old/pellix/ui.zip"), "interface");
#ifndef _WIN32
    auto mode = [](const std::string& path) { return std::filesystem::status(path).permissions(); };
    // The index marks this file executable, which gives mode 0700; other files get 0600.
    EXPECT_EQ(mode(dir / "new/Ulmor.exe"), std::filesystem::perms::owner_all);
    EXPECT_EQ(mode(dir / "new/lineup.json"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST_F(PatchApply, RefusesAChangedOrMissingOldFile) {
    // "INTERFACE" has the same nine bytes in length, so it passes the size check and only the
    // digest refuses it. The longer text is refused on its size before a byte is copied, and the
    // deleted file already fails to open.
    const struct {
        const char* label;
        void (*spoil)(const TestDir&);
    } cases[] = {
        {"same size, other bytes", [](const TestDir& d) { d.write("old/pellix/ui.zip", "INTERFACE"); }},
        {"other size", [](const TestDir& d) { d.write("old/pellix/ui.zip", "interface, edited"); }},
        {"deleted", [](const TestDir& d) { ASSERT_TRUE(platform::removeAll(d / "old/pellix/ui.zip")); }},
    };
    for (const auto& c : cases) {
        // Puts back the old file that the case before changed or removed.
        SetUp();
        c.spoil(dir);
        EXPECT_FALSE(apply()) << c.label;
        // A failed call leaves what it had written, so the folder is removed before the next case.
        ASSERT_TRUE(platform::removeAll(dir / "new"));
    }
}

// What a player's disk may hold instead of an old file: the copy must stay
// inside the old tree and never wait on a FIFO. The planted bytes equal the
// old file's, so only the way to them can refuse them.
TEST_F(PatchApply, NeverReadsThroughALinkOrFromASpecialFile) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine makes neither symbolic links nor FIFOs";
#else
    namespace fs = std::filesystem;
    const struct {
        const char* label;
        void (*spoil)(const TestDir&);
        std::string error;
    } cases[] = {
        {"folder on the way is a link",
         [](const TestDir& d) {
             // The folder is moved out and linked back, so the path still leads to the right
             // bytes. The walk over the folders finds the link at "old/pellix" and stops there.
             fs::rename(d / "old/pellix", d / "outside");
             fs::create_directory_symlink(d / "outside", d / "old/pellix");
         },
         R"(old file "pellix/ui.zip" lies behind a link)"},
        {"the file is a link",
         [](const TestDir& d) {
             // The walk covers only the folders; a link in the last place is refused when the file
             // itself is opened, hence the different message.
             fs::rename(d / "old/pellix/ui.zip", d / "outside.zip");
             fs::create_symlink(d / "outside.zip", d / "old/pellix/ui.zip");
         },
         "open " + (dir / "old/pellix/ui.zip") + ": not a regular file"},
        {"the file is a FIFO",
         [](const TestDir& d) {
             fs::remove(d / "old/pellix/ui.zip");
             ASSERT_TRUE(testing::makeFifo(d / "old/pellix/ui.zip"));
         },
         "open " + (dir / "old/pellix/ui.zip") + ": not a regular file"},
        {"the old tree is a link",
         [](const TestDir& d) {
             // Even the tree's own folder is checked. The error names lineup.json because it is
             // the first file in the index that comes from the old release.
             fs::rename(d / "old", d / "elsewhere");
             fs::create_directory_symlink(d / "elsewhere", d / "old");
         },
         R"(old file "lineup.json" lies behind a link)"},
    };
    for (const auto& c : cases) {
        // Everything is wiped, not just "new": SetUp writes to the same paths, and would otherwise
        // write through a link from the case before or wait on its FIFO.
        ASSERT_TRUE(platform::removeAll(dir.path()));
        ASSERT_TRUE(platform::createDirectory(dir.path()));
        SetUp();
        c.spoil(dir);
        const Status applied = apply();
        ASSERT_FALSE(applied) << c.label;
        EXPECT_EQ(applied.error().text(), c.error) << c.label;
    }
#endif
}

// A delta reads its ranges the way a per-file patch reads its old files:
// from the installed tree only, the sizes and digests checked.
TEST_F(PatchApply, BuildsADeltaFromRangesOfOldFiles) {
    std::string stream;
    // Takes seven bytes from offset 2 of "interface", which is "terface"; the single new byte then
    // makes "terface!".
    appendDeltaCopy(stream, 0, 2, 7);
    appendDeltaNew(stream, 1);
    stream += "!";
    const std::string built = "terface!";
    index.delta = true;
    index.sources = {{"pellix/ui.zip", 9}};
    // The size and digest are those of the finished file, while the source names the entry that
    // holds the operations.
    index.files[2] = {"pellix/ui-big.zip",    built.size(),        sha256(built), false,
                      PatchFile::From::Delta, "files/ui-big.delta"};
    extra = {ZipItem("files/ui-big.delta", stream)};
    const Status applied = apply();
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(contents(dir / "new/pellix/ui-big.zip"), built);

    const struct {
        const char* label;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"same size, other bytes", "INTERFACE", R"(size or SHA-256 mismatch of "files/ui-big.delta")"},
        {"other size", "interface, edited", R"(old file "pellix/ui.zip" has changed)"},
    };
    // SetUp is not called here, since it would put back the index without the delta; only the
    // output and the old file change. "INTERFACE" keeps the declared nine bytes, so its range is
    // read and the digest of "TERFACE!" fails. The longer text is refused when the source is
    // opened.
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::removeAll(dir / "new"));
        dir.write("old/pellix/ui.zip", c.bytes);
        const Status spoiled = apply();
        ASSERT_FALSE(spoiled) << c.label;
        EXPECT_EQ(spoiled.error().text(), c.error) << c.label;
    }
#ifndef _WIN32
    ASSERT_TRUE(platform::removeAll(dir / "new"));
    std::filesystem::rename(dir / "old/pellix", dir / "outside");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "old/pellix");
    // The loop left edited text in the file. Restoring the right bytes leaves the link as the sole
    // reason to refuse.
    dir.write("outside/ui.zip", "interface");
    const Status linked = apply();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text(), R"(old file "pellix/ui.zip" lies behind a link)");
#endif
}

TEST_F(PatchApply, RefusesAPatchForAnotherRelease) {
    // The version still agrees, so this shows that a matching version alone is not enough.
    index.oldSha256 = std::string(64, 'd');
    const Status applied = apply();
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(), "the patch starts from another release than \"1.0.0\"");
    // The base is compared before the first file is created, so not even the folder may exist.
    EXPECT_FALSE(exists(dir / "new"));
}

TEST_F(PatchApply, RefusesIndexesAndEntriesThatLie) {
    // The first cases change the index alone: a size of 8 against an entry of 7 bytes, a size of 5
    // against an old file of 6. The bad path, the device name and the duplicate need no mention in
    // the index, because entries are checked as the patch is opened.
    const struct {
        const char* label;
        void (*spoil)(PatchIndex&, std::vector<ZipItem>&);
        std::string error;  // "" for any error
    } cases[] = {
        {"new size larger", [](PatchIndex& i, std::vector<ZipItem>&) { i.files[0].size += 1; },
         R"(patch entry "files/Ulmor.exe" has another size)"},
        {"old size smaller", [](PatchIndex& i, std::vector<ZipItem>&) { i.files[1].size -= 1; },
         R"(old file "lineup.json" has changed)"},
        {"new digest", [](PatchIndex& i, std::vector<ZipItem>&) { i.files[0].sha256 = kOldSha256; },
         R"(size or SHA-256 mismatch of "files/Ulmor.exe")"},
        {"entry missing", [](PatchIndex& i, std::vector<ZipItem>&) { i.files[0].source = "files/gone.exe"; },
         R"(patch entry "files/gone.exe" is missing)"},
        {"entry declares another size",
         [](PatchIndex& i, std::vector<ZipItem>& e) {
             i.files.push_back(fromPatch("short.dll", "abcd"));
             // The entry declares the four bytes the index expects but holds two, so the
             // comparison of sizes passes and the fault shows only while the data is read.
             e.push_back(ZipItem("files/short.dll", "ab").declaring(4));
         },
         ""},
        {"traversal entry",
         [](PatchIndex&, std::vector<ZipItem>& e) { e.push_back(ZipItem("files/../../evil.dll", "x")); },
         R"(invalid ZIP path "files/../../evil.dll")"},
        {"device entry", [](PatchIndex&, std::vector<ZipItem>& e) { e.push_back(ZipItem("files/aux.dll", "x")); },
         R"(invalid ZIP path "files/aux.dll")"},
        {"duplicate entry", [](PatchIndex&, std::vector<ZipItem>& e) { e.push_back(ZipItem("files/Ulmor.exe", "x")); },
         R"(duplicate entry "files/Ulmor.exe")"},
        {"two files, one name",
         [](PatchIndex& i, std::vector<ZipItem>&) { i.files.push_back(fromOld("Ulmor.exe", "lineup.json", "lineup")); },
         ""},
    };
    for (const auto& c : cases) {
        SetUp();
        // SetUp does not empty this list. A bad entry kept from one case would be refused first in
        // the next and hide the error expected there.
        extra.clear();
        c.spoil(index, extra);
        const Status applied = apply();
        ASSERT_FALSE(applied) << c.label;
        if (!c.error.empty()) {
            EXPECT_EQ(applied.error().text(), c.error) << c.label;
        }
        ASSERT_TRUE(platform::removeAll(dir / "new"));
    }
}

TEST_F(PatchApply, RefusesAnIndexThatIsMissingOrDoesNotParse) {
    for (const std::string& text : {std::string("{"), std::string("{\"schema\":\"ulmor.patch.v1\"}")}) {
        // Written directly because apply always encodes a whole index. The first text is broken
        // JSON; the second parses as JSON but lacks required members.
        ASSERT_TRUE(platform::writeFile(dir / "patch.zip", ZipBuilder().file("patch.json", text).build(), 0600));
        const Status applied = applyPatch(dir / "patch.zip", base(), dir / "new");
        ASSERT_FALSE(applied) << text;
        EXPECT_TRUE(applied.error().text().starts_with("patch index: ")) << applied.error().text();
    }
    ASSERT_TRUE(platform::writeFile(dir / "patch.zip", ZipBuilder().file("files/a", "a").build(), 0600));
    const Status applied = applyPatch(dir / "patch.zip", base(), dir / "new");
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(), "patch index: missing");
    // Checked once for the three attempts above, as none of them may get as far as writing.
    EXPECT_FALSE(exists(dir / "new"));
}

// Many files from every kind of source, written on several threads, make
// the tree and the file list that unpacking the full package makes.
TEST(PatchApplyOnThreads, BuildsWhatTheFullPackageUnpacksTo) {
    const TestDir dir;
    const std::string base(kCopyBufferSize * 2, 'o');
    dir.write("old/base.bin", base);
    PatchIndex index{"1.0.0", kOldSha256, {}, true, {{"base.bin", base.size()}}};
    ZipBuilder full;
    std::vector<ZipItem> entries;
    for (unsigned i = 0; i < 90; ++i) {
        const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
        // A multiple of 15 is also a multiple of 3, so the six large files (0, 15, 30, 45, 60, 75)
        // all come from patch entries. At one and a half copy buffers they take more than one
        // read. The number at the end makes each file's content different.
        const std::string bytes = std::string(i % 15 == 0 ? kCopyBufferSize * 3 / 2 : 0, 'n') + std::to_string(i);
        // Files of the third kind have other content and are added further down. Both places run
        // once per file in the same order as the index, which the comparison of the written lists
        // relies on.
        if (i % 3 != 2) full.add(ZipItem(name, bytes));
        if (i % 3 == 0) {
            entries.emplace_back("files/" + name, bytes);
            index.files.push_back(fromPatch(name, bytes));
        } else if (i % 3 == 1) {
            // Stored under another path than the new name, so the copy has to follow `source`.
            dir.write("old/was/" + std::to_string(i), bytes);
            index.files.push_back(fromOld(name, "was/" + std::to_string(i), bytes));
        } else {
            // Grows from 2000 bytes for file 2 to 89000 for file 89. The base file must be at
            // least that long, or the range would be refused.
            const std::size_t copied = std::size_t{i} * 1000;
            const std::string built = base.substr(0, copied) + bytes;
            std::string stream;
            appendDeltaCopy(stream, 0, 0, copied);
            appendDeltaNew(stream, bytes.size());
            stream += bytes;
            entries.emplace_back("files/" + name + ".delta", stream);
            full.add(ZipItem(name, built));
            index.files.push_back(
                {name, built.size(), sha256(built), false, PatchFile::From::Delta, "files/" + name + ".delta"});
        }
    }
    ZipBuilder patch;
    // The index can be encoded only now, when the loop has listed the last file.
    patch.add(ZipItem("patch.json", encodePatchIndex(index)));
    for (const ZipItem& entry : entries) patch.add(entry);
    ASSERT_TRUE(platform::writeFile(dir / "patch.zip", patch.build(), 0600));
    ASSERT_TRUE(platform::writeFile(dir / "full.zip", full.build(), 0600));

    WrittenFiles unpacked, patched;
    // The reference is unpacked on one thread and the patch applied on eight, so an effect of
    // thread order on the result would show as a difference.
    ASSERT_TRUE(unpack(dir / "full.zip", dir / "full", {}, {}, &unpacked, 1));
    const Status applied =
        applyPatch(dir / "patch.zip", {"1.0.0", kOldSha256, dir / "old"}, dir / "new", {}, {}, &patched, 8);
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(testing::snapshot(dir / "new"), testing::snapshot(dir / "full"));
    // The lists carry names, sizes and CRC-32 values. The values must agree whether they came from
    // a patch entry or were summed while an old file or a delta was written.
    EXPECT_EQ(patched, unpacked);
}

}  // namespace
}  // namespace ulmor::package
