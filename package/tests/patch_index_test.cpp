/*
 * Checks parsePatchIndex and encodePatchIndex: an index must survive encoding and parsing
 * unchanged, and malformed index texts must be refused with an exact message. The helpers withFile
 * and deltaIndex wrap raw JSON fragments, made by file and source, into a complete text of the
 * plain or the delta schema, so a case can change one detail of an otherwise accepted index. The
 * refusal tests walk tables that pair a text with its message. The last test covers the limits on
 * total size, on the number of files and on the number of delta sources.
 */
#include "package/patch_index.h"

#include <gtest/gtest.h>

#include <string>

#include "package/unpack.h"

namespace ulmor::package {
namespace {

// A SHA-256 written in hexadecimal takes 64 digits and 'a' is one of them, so this has the form of
// a digest; no test here hashes a file.
const std::string kDigest(64, 'a');

// Holds one Patch file and one Old file with different executable flags, and a size of 0, which
// must pass. The Old file's source differs from its name, so a mix-up of the two would break the
// round trip.
PatchIndex sampleIndex() {
    return PatchIndex{
        .oldVersion = "1.0.0",
        .oldSha256 = kDigest,
        .files = {{"Ulmor.exe", 12, kDigest, true, PatchFile::From::Patch, "files/Ulmor.exe"},
                  {"pellix/ui.zip", 0, kDigest, false, PatchFile::From::Old, "pellix/old-ui.zip"}},
        .delta = false,
        .sources = {},
    };
}

// An index text with one file whose members are given as raw JSON.
std::string withFile(const std::string& file) {
    // The schema value starts at offset 11 and is 14 characters long. Cases that swap it with
    // replace(11, 14, ...) depend on that, and the one using insert(1, ...) depends on the brace
    // at offset 0, so schema must remain the first member.
    return R"({"schema":"ulmor.patch.v1","old_version":"1.0.0","old_sha256":")" + kDigest + R"(","files":[)" + file +
           "]}";
}

// size and executable are pasted in without quotes, so a case can pass any JSON value, such as -1,
// or 1 where a boolean belongs. The other arguments go between quotes unescaped: a quote or
// backslash in them would spoil the JSON itself.
std::string file(const std::string& name, const std::string& source, const std::string& from = "patch",
                 const std::string& size = "1", const std::string& executable = "false") {
    return R"({"name":")" + name + R"(","size":)" + size + R"(,"sha256":")" + kDigest + R"(","executable":)" +
           executable + R"(,"from":")" + from + R"(","source":")" + source + R"("})";
}

TEST(PatchIndex, RoundTripsThroughItsText) {
    const PatchIndex index = sampleIndex();
    auto parsed = parsePatchIndex(encodePatchIndex(index));
    // The streamed text is evaluated only if the assertion fails, so error() is read only from a
    // result that holds an error. The assertion also ends the test before *parsed is used without
    // a value.
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, index);
}

TEST(PatchIndex, RefusesWhatAPackageCouldNotHold) {
    const std::string good = file("a.dll", "files/a.dll");
    // A package may bring the files the launcher writes over (their bytes
    // then come from the patch), and names that merely start like data.
    for (const auto& accepted :
         {good, file("Dravon.ini", "files/Dravon.ini"), file("datafile.txt", "datafile.txt", "old"),
          file("pellix/vesk/readme.txt", "pellix/vesk/readme.txt", "old")}) {
        EXPECT_TRUE(parsePatchIndex(withFile(accepted))) << accepted;
    }
    // The whole message is compared, so its wording and quoting are under test too. A file of
    // 2147483648 bytes, 2 GiB, is still within range, as the test of the limits relies on;
    // 2147483649 is the first size beyond it. Cutting the last character off good drops its
    // closing brace, so that one more member can follow.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "patch index: expected JSON object"},
        {"[]", "patch index: expected JSON object"},
        {withFile(good) + "x", "patch index: trailing JSON data"},
        {R"({"schema":"ulmor.patch.v1","old_version":"1.0.0","files":[]})", "patch index: missing required field"},
        {withFile(good).insert(1, R"("extra":1,)"), R"(patch index: unknown field "extra")"},
        {withFile(R"({"name":"a","size":1})"), "patch index: missing required field"},
        {withFile(good.substr(0, good.size() - 1) + R"(,"mode":1})"), R"(patch index: unknown field "mode")"},
        {withFile(good).replace(11, 14, "ulmor.patch.v9"), R"(patch index: unsupported schema "ulmor.patch.v9")"},
        {withFile(file("a.dll", "files/a.dll", "disk")), R"(patch index: unknown source kind "disk")"},
        {withFile(file("a.dll", "files/a.dll", "patch", "-1")), "patch index: file size out of range"},
        {withFile(file("a.dll", "files/a.dll", "patch", "2147483649")), "patch index: file size out of range"},
        {withFile(file("a.dll", "files/a.dll", "patch", "1", "1")),
         R"(patch index: member "executable" is not true or false)"},
        {withFile(file("../a.dll", "files/a.dll")), R"(patch index: invalid ZIP path "../a.dll")"},
        {withFile(file("a.dll", "../../etc/passwd", "old")), R"(patch index: invalid ZIP path "../../etc/passwd")"},
        {withFile(file("NUL.txt", "files/a.dll")), R"(patch index: invalid ZIP path "NUL.txt")"},
        {withFile(file("a.dll", "files/con .dll")), R"(patch index: invalid ZIP path "files/con .dll")"},
        {withFile(file("C:/a.dll", "files/a.dll")), R"(patch index: invalid ZIP path "C:/a.dll")"},
        {withFile(file("a.dll", "a.dll")), R"(patch index: patch source "a.dll" lies outside "files/")"},
        // The player's shared data and what the launcher wrote are no old
        // package's files, whatever their letter case.
        {withFile(file("a.txt", "data/secret.txt", "old")),
         R"(patch index: old source "data/secret.txt" is not a file of the old package)"},
        {withFile(file("a.txt", "DATA/secret.txt", "old")),
         R"(patch index: old source "DATA/secret.txt" is not a file of the old package)"},
        {withFile(file("a.key", "pellix/vesk/vesk.key", "old")),
         R"(patch index: old source "pellix/vesk/vesk.key" is not a file of the old package)"},
        {withFile(file("a.crt", "Pellix/Vesk/VESK.CRT", "old")),
         R"(patch index: old source "Pellix/Vesk/VESK.CRT" is not a file of the old package)"},
        {withFile(file("Dravon.ini", "dravon.ini", "old")),
         R"(patch index: old source "dravon.ini" is not a file of the old package)"},
        {withFile(file("data/x.txt", "files/x.txt")),
         R"(patch index: name "data/x.txt" lies in the shared data folder)"},
        {withFile(file("Data", "files/x.txt")), R"(patch index: name "Data" lies in the shared data folder)"},
    };
    for (const auto& c : cases) {
        auto parsed = parsePatchIndex(c.text);
        // The cases have no label, so the text itself identifies the one that failed. The test
        // ends at the first text wrongly accepted, because error() needs a refused result.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().text(), c.error) << c.text;
    }
}

// A delta index: the schema that allows "sources" and "delta" files.
std::string deltaIndex(const std::string& sources, const std::string& file) {
    // ulmor.delta.v1 is as long as ulmor.patch.v1 and starts at the same offset 11, so the same
    // replace call turns this into a text that claims the plain schema but still carries sources.
    return R"({"schema":"ulmor.delta.v1","old_version":"1.0.0","old_sha256":")" + kDigest + R"(","sources":[)" +
           sources + R"(],"files":[)" + file + "]}";
}

std::string source(const std::string& name, const std::string& size = "10") {
    return R"({"name":")" + name + R"(","size":)" + size + "}";
}

TEST(PatchIndex, ADeltaRoundTripsAndNamesOnlyOldPackageFilesAsSources) {
    PatchIndex index = sampleIndex();
    index.delta = true;
    // The old pack.bin is listed with 300 bytes while the new one has 400, so the two sizes are
    // independent. The sample's pellix/old-ui.zip is not listed: the origin of an Old file need
    // not appear among the sources.
    index.sources = {{"pellix/pack.bin", 300}, {"Ulmor.exe", 12}};
    index.files.push_back({"pellix/pack.bin", 400, kDigest, false, PatchFile::From::Delta, "files/pellix/pack.bin"});
    auto parsed = parsePatchIndex(encodePatchIndex(index));
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, index);

    const std::string delta = file("pack.bin", "files/pack.bin", "delta");
    // The first three cases keep the schemas apart: the plain one knows neither the delta kind nor
    // sources, and the delta one demands sources. The second text has both of the plain schema's
    // faults, and the sources member is the one reported. Delta sources meet the same path, size
    // and shared-data refusals as the sources of Old files.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {withFile(delta), R"(patch index: unknown source kind "delta")"},
        {deltaIndex("", delta).replace(11, 14, "ulmor.patch.v1"), R"(patch index: unknown field "sources")"},
        {R"({"schema":"ulmor.delta.v1","old_version":"1.0.0","old_sha256":")" + kDigest + R"(","files":[]})",
         R"(patch index: member "sources" does not fit the schema)"},
        {deltaIndex(source("data/saves.bin"), delta),
         R"(patch index: old source "data/saves.bin" is not a file of the old package)"},
        {deltaIndex(source("PELLIX/vesk/vesk.key"), delta),
         R"(patch index: old source "PELLIX/vesk/vesk.key" is not a file of the old package)"},
        {deltaIndex(source("Dravon.ini"), delta),
         R"(patch index: old source "Dravon.ini" is not a file of the old package)"},
        {deltaIndex(source("../outside.bin"), delta), R"(patch index: invalid ZIP path "../outside.bin")"},
        {deltaIndex(source("pack.bin", "2147483649"), delta), "patch index: file size out of range"},
        {deltaIndex(source("pack.bin", "-1"), delta), "patch index: file size out of range"},
        {deltaIndex(R"({"name":"pack.bin"})", delta), "patch index: missing required field"},
        {deltaIndex(source("pack.bin"), file("pack.bin", "pack.bin", "delta")),
         R"(patch index: patch source "pack.bin" lies outside "files/")"},
    };
    for (const auto& c : cases) {
        auto refused = parsePatchIndex(c.text);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_EQ(refused.error().text(), c.error) << c.text;
    }
}

TEST(PatchIndex, BoundsTheReleaseItDescribes) {
    std::string files;
    // Each file is exactly at the 2 GiB limit for a single file, so only the sum can fail: 3 *
    // 2147483648 is 6442450944 bytes, or 6 GiB.
    for (int i = 0; i < 3; ++i) files += (i ? "," : "") + file("f" + std::to_string(i), "f", "old", "2147483648");
    auto parsed = parsePatchIndex(withFile(files));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text(), "patch index: release exceeds install limit");

    files.clear();
    // The <= makes one file more than kMaxPackageEntries. All have the same name, so the test also
    // relies on the count being what is reported.
    for (std::size_t i = 0; i <= kMaxPackageEntries; ++i) files += (i ? "," : "") + file("f", "f", "old");
    parsed = parsePatchIndex(withFile(files));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text(), "patch index: too many files");

    std::string sources;
    for (std::size_t i = 0; i <= kMaxPackageEntries; ++i) sources += (i ? "," : "") + source("f");
    // The file list stays empty, which leaves the number of sources as the only limit exceeded.
    parsed = parsePatchIndex(deltaIndex(sources, ""));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text(), "patch index: too many delta sources");
}

}  // namespace
}  // namespace ulmor::package
