#include "cmd/ulmor-launcher/early_unpack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "package/unpack.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"
#include "tests/support/zip_builder.h"

namespace ulmor::launcher {
namespace {

using testing::TestDir;

std::string package() {
    testing::ZipBuilder builder;
    for (int i = 0; i < 40; ++i) {
        const std::string data = testing::varied(std::size_t(i) * 2500, static_cast<unsigned>(i));
        builder.add(testing::ZipItem("pellix/f" + std::to_string(i), data).withDescriptor());
    }
    return builder.build();
}

// The package reaches the file in pieces, each told to the early pass as a
// download tells it; `midway` runs once half of it is there. With
// `startOver`, the download then starts over as one does after a 200 to a
// range request: the file is deleted once replaced() returns, which
// Windows refuses while anyone holds it open, and written again.
void arrive(ArrivalListener& listener, const std::string& path, const std::string& bytes,
            const std::function<void()>& midway, bool startOver) {
    auto file = platform::File::create(path, 0600, platform::File::Create::Truncate);
    ASSERT_TRUE(file);
    constexpr std::size_t kPiece = 7000;
    bool halfway = false;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        if (!halfway && at >= bytes.size() / 2) {
            halfway = true;
            if (midway) midway();
            if (startOver) {
                ASSERT_TRUE(file->close());
                listener.replaced();
                ASSERT_TRUE(platform::removeAll(path));
                file = platform::File::create(path, 0600, platform::File::Create::Exclusive);
                ASSERT_TRUE(file);
                at = 0;
            }
        }
        ASSERT_TRUE(file->write(std::string_view(bytes).substr(at, kPiece)));
        listener.arrived(path, std::min(bytes.size(), at + kPiece));
    }
}

TEST(EarlyUnpack, FollowsTheDownloadAndKeepsNothingOfBytesThatWereReplacedOrNotChecked) {
    const std::string bytes = package();
    const struct {
        const char* label;
        bool whole;  // as the download ends
        bool startOver;
        std::function<void(std::stop_source&)> midway;
        std::size_t files;
    } cases[] = {
        {"a download that ends checked", true, false, nullptr, 40},
        {"a download started over", true, true, nullptr, 0},
        {"a download that fails", false, false, nullptr, 0},
        {"the player's stop", false, false, [](std::stop_source& stop) { stop.request_stop(); }, 0},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const std::string runtime = dir / "stage/runtime";
        ASSERT_TRUE(platform::createDirectories(dir / "stage"));
        std::stop_source stop;
        EarlyUnpack early(runtime, bytes.size(), stop.get_token(), 4);
        arrive(
            early.listener(), dir / "package.zip", bytes,
            [&] {
                if (c.midway) c.midway(stop);
            },
            c.startOver);
        const package::EarlyFiles files = early.finish(c.whole);
        EXPECT_EQ(files.entries.size(), c.files) << c.label;
        if (c.files == 0) {
            EXPECT_FALSE(testing::exists(runtime)) << c.label;
            continue;
        }
        ASSERT_TRUE(package::unpackRest(dir / "package.zip", runtime, files)) << c.label;
        ASSERT_TRUE(package::unpack(dir / "package.zip", dir / "plain"));
        EXPECT_EQ(testing::snapshot(runtime), testing::snapshot(dir / "plain")) << c.label;
    }
}

}  // namespace
}  // namespace ulmor::launcher
