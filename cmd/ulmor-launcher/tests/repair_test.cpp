/*
 * Checks how an installed release is compared with its file record to decide whether it must be
 * installed again. installRelease lays out the files and their record, a test then damages
 * something, and checkRelease reports the damaged names, or unknown if it has no record to go by.
 * The record lies beside the release folder, not in it, so it outlives the loss of the whole
 * folder.
 */
#include "cmd/ulmor-launcher/repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/ulmor-launcher/release_files.h"
#include "platform/fs.h"
#include "platform/junction.h"
#include "tests/support/junction_skip.h"
#include "tests/support/test_dir.h"
#include "tests/support/zip_builder.h"

namespace ulmor::launcher {
namespace {

using testing::TestDir;

const Installed kRelease{"1.4.0", std::string(64, 'a')};

// Release 1.4.0 with three files and its record, beside a folder to link to.
void installRelease(const TestDir& root) {
    package::WrittenFiles files;
    // Size and CRC are taken from the very bytes written, so the release starts out intact.
    // Dravon.ini is recorded like the others, though the tests expect no report of it, changed or
    // missing.
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"Balvane.dll", "balvane"},
                                      {"pellix/ui.zip", "ui"},
                                      {"Dravon.ini", "packaged"}}) {
        root.write("1.4.0/" + name, bytes);
        files.push_back({name, bytes.size(), testing::crcOf(bytes)});
    }
    // The same bytes as the packaged ui.zip, so a check that followed a link to it would find
    // nothing wrong.
    root.write("elsewhere/ui.zip", "ui");
    ASSERT_TRUE(platform::createDirectories(root / ".stage-1"));
    ASSERT_TRUE(writeReleaseFiles(root.path(), root / ".stage-1", {kRelease, files}));
}

TEST(Repair, NamesEachMissingOrChangedFile) {
    const struct {
        const char* label;
        void (*damage)(const TestDir&);
        // Compared as a list, so the order counts too: Balvane.dll comes before pellix/ui.zip, as
        // in the record.
        std::vector<std::string> damaged;
    } cases[] = {
        {"intact", [](const TestDir&) {}, {}},
        {"player's settings changed", [](const TestDir& r) { r.write("1.4.0/Dravon.ini", "[video]"); }, {}},
        {"file added", [](const TestDir& r) { r.write("1.4.0/log.txt", "x"); }, {}},
        {"missing",
         [](const TestDir& r) { ASSERT_TRUE(platform::removeAll(r / "1.4.0/Balvane.dll")); },
         {"Balvane.dll"}},
        {"same size, other bytes", [](const TestDir& r) { r.write("1.4.0/Balvane.dll", "BALVANE"); }, {"Balvane.dll"}},
        {"other size", [](const TestDir& r) { r.write("1.4.0/pellix/ui.zip", "u"); }, {"pellix/ui.zip"}},
        {"a folder instead",
         [](const TestDir& r) {
             ASSERT_TRUE(platform::removeAll(r / "1.4.0/Balvane.dll"));
             ASSERT_TRUE(platform::createDirectories(r / "1.4.0/Balvane.dll"));
         },
         {"Balvane.dll"}},
        {"release folder gone",
         [](const TestDir& r) { ASSERT_TRUE(platform::removeAll(r / "1.4.0")); },
         {"Balvane.dll", "pellix/ui.zip"}},
    };
    // "BALVANE" has the same 7 bytes in length as "balvane", so only the content check can tell
    // them apart, while "u" for "ui" already differs in size.
    for (const auto& c : cases) {
        const TestDir root;
        installRelease(root);
        c.damage(root);
        const RepairNeed need = checkRelease(root.path(), kRelease);
        EXPECT_FALSE(need.unknown) << c.label;
        EXPECT_EQ(need.damaged, c.damaged) << c.label;
        EXPECT_EQ(need.reinstall(), !c.damaged.empty()) << c.label;
    }
}

// A file replaced by a link to the same bytes is not followed.
TEST(Repair, ALinkInPlaceOfAFileIsDamage) {
    const TestDir root;
    installRelease(root);
    ASSERT_TRUE(platform::removeAll(root / "1.4.0/pellix/ui.zip"));
    ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(
        platform::createJunction(root / "1.4.0/pellix/ui.zip", root / "elsewhere/ui.zip"));
    EXPECT_EQ(checkRelease(root.path(), kRelease).damaged, std::vector<std::string>{"pellix/ui.zip"});
}

TEST(Repair, WithoutARecordTheReleaseIsInstalledAgain) {
    const TestDir root;
    installRelease(root);
    // Only the record goes; the release's files are all still intact. That is enough for a
    // reinstall, since nothing is left to compare them with.
    ASSERT_TRUE(platform::removeAll(root / "1.4.0.files"));
    const RepairNeed need = checkRelease(root.path(), kRelease);
    EXPECT_TRUE(need.unknown);
    EXPECT_TRUE(need.reinstall());
    // An empty Installed has no record either, but here that must not ask for a reinstall.
    EXPECT_FALSE(checkRelease(root.path(), Installed{}).reinstall()) << "nothing installed: nothing to repair";
}

}  // namespace
}  // namespace ulmor::launcher
