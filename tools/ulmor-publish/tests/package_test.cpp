#include <gtest/gtest.h>

#include <filesystem>

#include "base/stream.h"
#include "package/zip_writer.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"
#include "tools/ulmor-publish/package.h"
#include "tools/ulmor-publish/tests/support/tool_runner.h"

namespace ulmor::publish {
namespace {

using ulmor::testing::contents;
using ulmor::testing::TestDir;

// Python's zipfile as an independent reader: one line per entry with the
// name, host system, Unix mode, flags, method and size, then the result of
// its CRC test of every entry.
constexpr std::string_view kZipLister = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename, i.create_system, oct(i.external_attr >> 16), hex(i.flag_bits), i.compress_type, i.file_size)
print('entries', len(z.infolist()), 'bad', z.testzip())
)";

std::string runPython(const TestDir& scratch, std::string_view program, const std::string& zip) {
    const std::string script = scratch.write("script.py", program);
    auto result = testing::run("python3", {script, zip});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

TEST(Package, WritesSortedDeflatedFilesWithTheirModes) {
    if (!testing::hostHas("python3")) GTEST_SKIP() << "python3 is not available to read the archive";
    TestDir scratch;
    scratch.write("client/Ulmor.exe", "MZ");
    scratch.write("client/pellix/vesk/readme.txt", std::string(100000, 'v'));
    scratch.write("client/pellix/ui.zip", "");
    scratch.write("client/a.txt", "a");
    scratch.write("client/docs/read me.txt", "spaces are the launcher's business");
    std::filesystem::create_directories(scratch / "client/empty-folder");
    std::filesystem::permissions(scratch / "client/Ulmor.exe", std::filesystem::perms(0755));
    std::filesystem::permissions(scratch / "client/a.txt", std::filesystem::perms(0600));
    const std::string zip = scratch / "client.zip";

    ASSERT_TRUE(packFolder(scratch / "client", zip).has_value());

    // Folders leave no entry; "." (0x2e) sorts before "/" (0x2f).
    EXPECT_EQ(runPython(scratch, kZipLister, zip),
              "Ulmor.exe 3 0o100755 0x8 8 2\n"
              "a.txt 3 0o100600 0x8 8 1\n"
              "docs/read me.txt 3 0o100644 0x8 8 34\n"
              "pellix/ui.zip 3 0o100644 0x8 8 0\n"
              "pellix/vesk/readme.txt 3 0o100644 0x8 8 100000\n"
              "entries 5 bad None\n");
    EXPECT_LT(std::filesystem::file_size(zip), 2000u) << "the repetitive file should be deflated";
}

TEST(Package, NamesTheEmptyFoldersItLeavesOut) {
    TestDir scratch;
    scratch.write("client/pellix/vesk/readme.txt", "v");
    std::filesystem::create_directories(scratch / "client/logs");
    std::filesystem::create_directories(scratch / "client/pellix/cache/shaders");
    std::vector<std::string> emptyFolders;
    ASSERT_TRUE(packFolder(scratch / "client", scratch / "client.zip", &emptyFolders).has_value());
    // A folder that holds only an empty folder is not named itself.
    EXPECT_EQ(emptyFolders, (std::vector<std::string>{"logs/", "pellix/cache/shaders/"}));
}

TEST(Package, SameFilesGiveTheSameBytes) {
    TestDir scratch;
    scratch.write("client/b/c.txt", "c");
    scratch.write("client/a.txt", "a");
    ASSERT_TRUE(packFolder(scratch / "client", scratch / "one.zip").has_value());
    std::filesystem::last_write_time(scratch / "client/a.txt",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    ASSERT_TRUE(packFolder(scratch / "client", scratch / "two.zip").has_value());
    EXPECT_EQ(contents(scratch / "one.zip"), contents(scratch / "two.zip"));
}

TEST(Package, EntryCountAtTheSixteenBitMarkUsesZip64) {
    if (!testing::hostHas("python3")) GTEST_SKIP() << "python3 is not available to read the archive";
    TestDir scratch;
    const std::string zip = scratch / "many.zip";
    {
        auto file = platform::File::create(zip, 0644, platform::File::Create::Truncate);
        ASSERT_TRUE(file.has_value());
        package::ZipWriter writer(*file);
        // 0xFFFF itself is the marker that sends a reader to the ZIP64 record.
        for (int i = 0; i < 0xFFFF; ++i) {
            MemoryReader empty("");
            ASSERT_TRUE(writer.add("f" + std::to_string(i), 0644, empty, 0).has_value());
        }
        ASSERT_TRUE(writer.finish().has_value());
        ASSERT_TRUE(file->close().has_value());
    }
    const auto counter =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(len(z.infolist()), z.infolist()[-1].filename)\n";
    EXPECT_EQ(runPython(scratch, counter, zip), "65535 f65534\n");
}

TEST(Package, RefusesWhatIsNotAPlainFileAndWritesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine creates no symbolic links or named pipes";
#else
    struct Case {
        std::string name;
        std::string make;  // a shell command run in the client folder
        std::string error;
    };
    const Case cases[] = {
        {"link", "ln -s a.txt link", "refusing symbolic link"},
        {"dangling", "mkdir -p sub && ln -s /nowhere sub/dangling", "refusing symbolic link"},
        {"folder link", "ln -s . loop", "refusing symbolic link"},
        {"pipe", "mkfifo pipe", "refusing special file"},
    };
    for (const Case& c : cases) {
        TestDir scratch;
        scratch.write("client/a.txt", "a");
        ASSERT_EQ(std::system(("cd " + testing::shellQuote(scratch / "client") + " && " + c.make).c_str()), 0);
        const std::string zip = scratch / "client.zip";
        auto packed = packFolder(scratch / "client", zip);
        ASSERT_FALSE(packed.has_value()) << c.name;
        EXPECT_TRUE(packed.error().text().starts_with(c.error)) << packed.error().text();
        EXPECT_FALSE(ulmor::testing::exists(zip)) << c.name;
    }
#endif
}

TEST(Package, RefusesAnArchiveInsideTheFolder) {
    TestDir scratch;
    scratch.write("client/a.txt", "a");
    auto packed = packFolder(scratch / "client", scratch / "client/client.zip");
    ASSERT_FALSE(packed.has_value());
    EXPECT_NE(packed.error().text().find("must not lie inside the folder"), std::string::npos);
    EXPECT_FALSE(ulmor::testing::exists(scratch / "client/client.zip"));
}

}  // namespace
}  // namespace ulmor::publish
