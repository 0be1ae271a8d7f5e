#include "cmd/ulmor-launcher/key_floor.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/junction.h"
#include "tests/support/files.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"

namespace ulmor::launcher {
namespace {

using testing::TestDir;

TEST(KeyFloor, NoRecordRefusesNothingAndAVerifiedKeyRaisesIt) {
    const TestDir root;
    const KeyFloor none = readKeyFloor(root.path());
    EXPECT_EQ(none.number, 0u);
    EXPECT_TRUE(none.intact);

    // The first key writes nothing: there is nothing below it to retire.
    ASSERT_TRUE(raiseKeyFloor(root.path(), none, "ulmor-stable-1"));
    EXPECT_FALSE(testing::exists(root / kKeyFloorName));

    ASSERT_TRUE(raiseKeyFloor(root.path(), none, "ulmor-stable-3"));
    EXPECT_EQ(testing::contents(root / kKeyFloorName), "ulmor-stable-3\n");
    const KeyFloor three = readKeyFloor(root.path());
    EXPECT_EQ(three.number, 3u);
    EXPECT_TRUE(three.intact);

    // A lower key never lowers it.
    ASSERT_TRUE(raiseKeyFloor(root.path(), three, "ulmor-stable-2"));
    EXPECT_EQ(testing::contents(root / kKeyFloorName), "ulmor-stable-3\n");

    // A raised floor that cannot be written fails the run; a repair at the
    // same floor is let go, since the damage reads as that floor again.
    const std::string gone = root / "gone";
    EXPECT_FALSE(raiseKeyFloor(gone, none, "ulmor-stable-2"));
    EXPECT_TRUE(raiseKeyFloor(gone, {.number = 2, .intact = false}, "ulmor-stable-2"));
    EXPECT_FALSE(raiseKeyFloor(gone, {.number = 2, .intact = false}, "ulmor-stable-3"));
}

// A damaged record still proves that a key from 2 up was verified here:
// key 1 stays retired, and the next verified key repairs the record.
TEST(KeyFloor, ADamagedRecordReadsAsTwoAndIsRepaired) {
    const struct {
        const char* label;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"no line break", "ulmor-stable-3"},
        {"first key", "ulmor-stable-1\n"},
        {"leading zero", "ulmor-stable-03\n"},
        {"two lines", "ulmor-stable-3\nulmor-stable-4\n"},
        {"beyond the bound", "ulmor-stable-3\n" + std::string(100, ' ')},
        {"another text", "{\"floor\":3}"},
    };
    for (const auto& c : cases) {
        const TestDir root;
        root.write(kKeyFloorName, c.content);
        const KeyFloor floor = readKeyFloor(root.path());
        EXPECT_EQ(floor.number, 2u) << c.label;
        EXPECT_FALSE(floor.intact) << c.label;
        ASSERT_TRUE(raiseKeyFloor(root.path(), floor, "ulmor-stable-2")) << c.label;
        EXPECT_EQ(testing::contents(root / kKeyFloorName), "ulmor-stable-2\n") << c.label;
    }

    const TestDir root;
    root.write("elsewhere/key-floor.txt", "ulmor-stable-9\n");
    ASSERT_TRUE(platform::createDirectories(root / kKeyFloorName));
    const KeyFloor folder = readKeyFloor(root.path());
    EXPECT_EQ(folder.number, 2u) << "a folder";
    ASSERT_TRUE(raiseKeyFloor(root.path(), folder, "ulmor-stable-2"));
    EXPECT_EQ(testing::contents(root / kKeyFloorName), "ulmor-stable-2\n");

    ASSERT_TRUE(platform::removeAll(root / kKeyFloorName));
    ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(platform::createJunction(root / kKeyFloorName, root / "elsewhere"));
    const KeyFloor link = readKeyFloor(root.path());
    EXPECT_EQ(link.number, 2u) << "a link, not followed";
    ASSERT_TRUE(raiseKeyFloor(root.path(), link, "ulmor-stable-2"));
    EXPECT_EQ(testing::contents(root / kKeyFloorName), "ulmor-stable-2\n");
    EXPECT_EQ(testing::contents(root / "elsewhere/key-floor.txt"), "ulmor-stable-9\n") << "the link's target stays";
}

}  // namespace
}  // namespace ulmor::launcher
