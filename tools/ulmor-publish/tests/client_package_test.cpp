/*
 * Packs client folders into zips and tests both uses of the result: unpacking must give back the
 * same files, and the client check must accept a complete client and refuse a faulty one. Each
 * test starts from the folder that writeClientFolder makes in a TestDir and changes it before
 * packing, so a refusal can be traced to that change. Refusals are recognised by a part of their
 * error text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "package/unpack.h"
#include "tests/support/client_files.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"
#include "tools/ulmor-publish/client_check.h"
#include "tools/ulmor-publish/package.h"

namespace ulmor::publish {
namespace {

using ulmor::testing::contents;
using ulmor::testing::TestDir;
using ulmor::testing::writeClientFolder;

TEST(ClientPackage, LauncherUnpacksWhatWasPacked) {
    TestDir scratch;
    writeClientFolder(scratch, "client");
    // Adds a name with a space, a long run of one byte and a file without any bytes to the round
    // trip.
    scratch.write("client/docs/read me.txt", std::string(300000, 'r'));
    scratch.write("client/empty.txt", "");
    // The mode has to be set before packing to reach the zip entry. lineup.json gets no such bit
    // and serves as the counterpart below, showing that unpacking does not make every file
    // executable.
    std::filesystem::permissions(scratch / "client/Ulmor.exe", std::filesystem::perms(0755));
    const std::string zip = scratch / "client.zip";
    ASSERT_TRUE(packFolder(scratch / "client", zip).has_value());

    auto unpacked = package::unpack(zip, scratch / "runtime");
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().text();
    for (const std::string name :
         {"Ulmor.exe", "pellix/ui-big.zip", "pellix/vesk/.keep", "docs/read me.txt", "empty.txt"}) {
        EXPECT_EQ(contents(scratch / ("runtime/" + name)), contents(scratch / ("client/" + name))) << name;
    }
#ifndef _WIN32
    // The executable bit travels in the Unix mode of the entry.
    using std::filesystem::perms;
    EXPECT_NE(std::filesystem::status(scratch / "runtime/Ulmor.exe").permissions() & perms::owner_exec, perms::none);
    EXPECT_EQ(std::filesystem::status(scratch / "runtime/lineup.json").permissions() & perms::owner_exec, perms::none);
#endif
}

TEST(ClientPackage, CheckNamesTheFirstUnmetDemand) {
    struct Case {
        std::string name;
        std::string remove;  // a file or folder of the complete client to leave out
        std::string add;     // a file to add
        std::string error;   // empty: accepted
    };
    // "vesk a file" removes the folder and puts a plain file of the same name in its place, which
    // must not count as a file beneath it. "data" is refused at the top both as a file and as a
    // folder, while "pellix/data/x" passes because it lies deeper.
    const Case cases[] = {
        {"complete", "", "", ""},
        {"no ui-big", "pellix/ui-big.zip", "", "lacks the required client file \"pellix/ui-big.zip\""},
        {"no executable", "Ulmor.exe", "", "lacks the required client file \"Ulmor.exe\""},
        {"no vesk file", "pellix/vesk/.keep", "", "holds no file beneath \"pellix/vesk/\""},
        {"vesk a file", "pellix/vesk", "pellix/vesk", "holds no file beneath \"pellix/vesk/\""},
        {"data file", "", "data", "holds \"data\" at its top"},
        {"data folder", "", "data/saves/1", "holds \"data\" at its top"},
        {"comma in a name", "", "bin/a,b.dll", "the launcher would refuse the package"},
        {"nested data is fine", "", "pellix/data/x", ""},
    };
    for (const Case& c : cases) {
        TestDir scratch;
        writeClientFolder(scratch, "client");
        // Removal comes before adding, since "vesk a file" uses the same path for both.
        if (!c.remove.empty()) std::filesystem::remove_all(scratch / ("client/" + c.remove));
        if (!c.add.empty()) scratch.write("client/" + c.add, "extra");
        const std::string zip = scratch / "client.zip";
        // Packing must succeed for the faulty clients as well, so that the refusal comes from
        // checkClientPackage.
        ASSERT_TRUE(packFolder(scratch / "client", zip).has_value()) << c.name;
        auto checked = checkClientPackage(zip);
        if (c.error.empty()) {
            // GoogleTest evaluates the streamed message only when the expectation fails, so
            // error() is not called on a successful result.
            EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().text();
        } else {
            ASSERT_FALSE(checked.has_value()) << c.name;
            EXPECT_NE(checked.error().text().find(c.error), std::string::npos) << checked.error().text();
        }
    }
}

TEST(ClientPackage, CheckLeavesNoTemporaryFolder) {
    TestDir scratch;
    writeClientFolder(scratch, "client");
    scratch.write("client/data", "refused");
    const std::string zip = scratch / "client.zip";
    ASSERT_TRUE(packFolder(scratch / "client", zip).has_value());
    const std::string base = scratch / "temp";
    std::filesystem::create_directory(base);

    // Two failures at different stages: a readable package with forbidden content, and a zip that
    // does not exist. Both get `base` as the place for temporary files, so anything left behind
    // would show up in the final check.
    EXPECT_FALSE(checkClientPackage(zip, base).has_value());
    auto missing = checkClientPackage(scratch / "missing.zip", base);
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().text().find("missing.zip"), std::string::npos) << missing.error().text();
    EXPECT_TRUE(std::filesystem::is_empty(base));
}

}  // namespace
}  // namespace ulmor::publish
