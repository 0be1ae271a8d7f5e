/*
 * Checks junctions from the bytes up to the file system. The first tests compare the reparse data
 * and the target rules as plain values, without touching the disk. The fixture's tests then create
 * links in a directory of their own and look at what following, repeating or deleting them does.
 * Those that need a working link skip where the system cannot make one; the refusal test needs
 * none.
 */
#include "platform/junction.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/system_error.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"

namespace ulmor::platform {
namespace {

// Makes the junction, or skips the test where the system cannot.
#define MAKE_JUNCTION_OR_SKIP(link, target) ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(createJunction(link, target))

class JunctionTest : public ::testing::Test {
protected:
    std::string path(std::string_view inside) const { return dir_ / inside; }

    // Must stay above root_, whose initialiser reads it: members are initialised in the order of
    // their declaration.
    ulmor::testing::TestDir dir_;
    const std::string root_ = dir_.path();
};

// Puts the low byte first whatever the host's byte order: 0xD83D becomes 3D D8.
std::string utf16le(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

// Reads two bytes, low one first, so at + 1 must lie within data. The casts keep a byte of 0x80 or
// more from being sign-extended where char is signed.
unsigned field16(const std::string& data, std::size_t at) {
    return static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
}

TEST(MountPointReparseData, LaysOutTheWorkedExampleByteForByte) {
    auto data = mountPointReparseData("C:\\R\\data");
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 64u);
    // The explicit length is needed because the text holds zero bytes, at the first of which a
    // plain literal would end.
    EXPECT_EQ(data->substr(0, 16), std::string("\x03\x00\x00\xA0\x38\x00\x00\x00\x00\x00\x1A\x00\x1C\x00\x12\x00", 16));
    // The 24 units are 13 for the prefixed name, 9 for the plain one and a terminator after each;
    // with the 16 bytes before them they make the 64 above.
    EXPECT_EQ(data->substr(16), utf16le(std::u16string(u"\\??\\C:\\R\\data\0C:\\R\\data\0", 24)));
}

TEST(MountPointReparseData, CountsUtf16UnitsOfEachName) {
    const struct {
        std::string target;
        std::size_t printUnits;
    } cases[] = {
        {"C:\\R\\\xf0\x9f\x98\x80", 7},           // outside the BMP: a surrogate pair, 4 bytes
        {"C:\\R\\\xc3\xa9t\xc3\xa9", 8},          // two-byte sequences: one unit each
        {"C:\\R\\bad\xff\xfe", 10},               // one U+FFFD per invalid byte
        {"C:\\" + std::string(3997, 'a'), 4000},  // the longest target
    };
    for (const auto& c : cases) {
        auto data = mountPointReparseData(c.target);
        ASSERT_TRUE(data);
        // s counts the units of the prefixed name, n those of both names with their terminators.
        // For the 9 units of C:\R\data, s is 13 and n is 24: 64 bytes in all, 56 in the field at
        // 4, then 26, 28 and 18. Lengths leave the terminator out, while the second name's offset
        // steps over it.
        const std::size_t s = c.printUnits + 4;
        const std::size_t n = s + 1 + c.printUnits + 1;
        EXPECT_EQ(data->size(), 2 * n + 16);
        EXPECT_EQ(field16(*data, 4), 2 * n + 8);
        EXPECT_EQ(field16(*data, 10), 2 * s);
        EXPECT_EQ(field16(*data, 12), 2 * s + 2);
        EXPECT_EQ(field16(*data, 14), 2 * c.printUnits);
    }
    EXPECT_EQ(mountPointReparseData("C:\\R\\\xf0\x9f\x98\x80")->substr(16 + 2 * 9, 8),
              utf16le(std::u16string(u"\xD83D\xDE00\0C", 4)));
}

// The style is passed in, so both sets of rules run on every system. The longest target is 4000
// characters in each: 3 + 3997 after a drive, 1 + 3999 after a slash. A bare C: is refused because
// it names no root.
TEST(CheckJunctionTarget, AcceptsOnlyLocalAbsolutePaths) {
    const struct {
        std::string target;
        PathStyle style;
        bool local;
    } cases[] = {
        {"C:\\R\\data", PathStyle::Windows, true},
        {"C:\\", PathStyle::Windows, true},
        {"C:\\" + std::string(3997, 'a'), PathStyle::Windows, true},
        {"C:\\" + std::string(3998, 'a'), PathStyle::Windows, false},
        {"C:", PathStyle::Windows, false},
        {"", PathStyle::Windows, false},
        {"\\\\server\\share\\data", PathStyle::Windows, false},
        {"\\\\?\\C:\\R\\data", PathStyle::Windows, false},
        {"\\\\.\\C:\\R\\data", PathStyle::Windows, false},
        {"/srv/ulmor/data", PathStyle::Posix, true},
        {"/" + std::string(3999, 'a'), PathStyle::Posix, true},
        {"/" + std::string(4000, 'a'), PathStyle::Posix, false},
        {"relative/data", PathStyle::Posix, false},
        {"//server/share/data", PathStyle::Posix, false},
        {"", PathStyle::Posix, false},
    };
    for (const auto& c : cases) {
        const Status status = checkJunctionTarget(c.target, c.style);
        EXPECT_EQ(status.has_value(), c.local) << c.target.substr(0, 40);
        if (!status) {
            EXPECT_EQ(status.error().text(), "installation requires a local drive");
        }
    }
}

TEST_F(JunctionTest, RefusedTargetCreatesNoLink) {
    // One character over the limit of 4000 in the system's own style, so that length is the only
    // ground for refusal.
    const std::string tooLong =
        kPathStyle == PathStyle::Windows ? "C:\\" + std::string(3998, 'a') : "/" + std::string(4000, 'a');
    // The drive and server forms are refused under either path style, so the list needs no variant
    // for each system.
    for (const std::string& target : {std::string("C:"), tooLong, std::string("\\\\server\\share\\data")}) {
        const Status status = createJunction(path("link"), target);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().text(), "installation requires a local drive");
        EXPECT_FALSE(linkAttributes(path("link")).has_value());
    }
}

TEST_F(JunctionTest, LeadsToTheTargetAndRefusesAnExistingName) {
    ASSERT_TRUE(createDirectory(path("target")));
    MAKE_JUNCTION_OR_SKIP(path("link"), path("target"));
    auto attributes = linkAttributes(path("link"));
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->link);
    ASSERT_TRUE(writeFile(path("link/through.txt"), "written through", 0600));
    EXPECT_EQ(readFile(path("target/through.txt")).value_or(""), "written through");

    // The target is the one accepted above, so only the name already taken can make this call
    // fail.
    const Status again = createJunction(path("link"), path("target"));
    ASSERT_FALSE(again);
    EXPECT_TRUE(isAlreadyExists(again.error())) << again.error().text();
}

TEST_F(JunctionTest, RemoveAllDeletesLinksWithoutEnteringThem) {
    ASSERT_TRUE(createDirectories(path("shared/deep")));
    ASSERT_TRUE(writeFile(path("shared/keep.txt"), "keep", 0600));
    ASSERT_TRUE(writeFile(path("shared/deep/keep.txt"), "keep", 0600));
    ASSERT_TRUE(createDirectories(path("tree/release")));
    ASSERT_TRUE(writeFile(path("tree/release/file.txt"), "gone", 0600));
    // The link sits inside the tree and leads to a directory outside it. A removal that followed
    // it would delete the two kept files, one at the top of shared and one a level down.
    MAKE_JUNCTION_OR_SKIP(path("tree/release/data"), path("shared"));

    ASSERT_TRUE(removeAll(path("tree")));
    EXPECT_FALSE(linkAttributes(path("tree")).has_value());
    EXPECT_EQ(readFile(path("shared/keep.txt")).value_or(""), "keep");
    EXPECT_EQ(readFile(path("shared/deep/keep.txt")).value_or(""), "keep");
}

}  // namespace
}  // namespace ulmor::platform
