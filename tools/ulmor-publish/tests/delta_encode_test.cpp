/*
 * Encodes a new file as a delta against old ones, decodes the stream with the launcher's reader
 * and compares the result with the input. roundTrip does this for one case and also returns the
 * encoder's counts of copied and added bytes. The table pairs old and new contents with an upper
 * bound on the added bytes, so an encoder that decodes correctly but misses shared data fails too.
 */
#include "tools/ulmor-publish/delta_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"
#include "platform/file_reader.h"
#include "tests/support/files.h"
#include "tests/support/test_dir.h"

namespace ulmor::publish {
namespace {

using testing::contents;
using testing::TestDir;

constexpr std::size_t kBlock = kDeltaBlockSize;

// A linear congruential generator: the same seed gives the same bytes on every run, and unsigned
// overflow wraps by definition. The top byte is taken because the low bits of such a generator
// repeat after short periods.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>(seed >> 56);
    }
    return bytes;
}

struct RoundTrip {
    std::string decoded;
    DeltaCounts counts;
};

// Encodes `next` against the old files, then decodes the stream as the
// launcher does.
RoundTrip roundTrip(const TestDir& dir, const std::vector<std::string>& olds, const std::string& next) {
    std::vector<std::string> paths;
    std::vector<package::DeltaSource> sources;
    for (std::size_t i = 0; i < olds.size(); ++i) {
        paths.push_back(dir.write("old" + std::to_string(i), olds[i]));
        // `paths` and `sources` must stay in the same order, because the reader asks for an old
        // file by its index and `open` looks that index up in `paths`.
        sources.push_back({"old" + std::to_string(i), olds[i].size()});
    }
    auto index = BlockIndex::build(paths, sources);
    EXPECT_TRUE(index);
    const std::string newPath = dir.write("new", next);
    // The cases share one folder, so Truncate is needed to drop the previous case's stream, which
    // may be longer.
    auto out = platform::File::create(dir / "stream", 0600, platform::File::Create::Truncate);
    EXPECT_TRUE(out);
    auto counts = encodeDelta(*index, newPath, next.size(), *out);
    EXPECT_TRUE(counts) << counts.error().text();
    // Closed before the stream is read back through its path.
    EXPECT_TRUE(out->close());
    const std::string stream = contents(dir / "stream");
    MemoryReader in(stream);
    const auto open = [&](std::size_t i) { return platform::File::openRead(paths[i]); };
    package::DeltaReader delta(in, sources, next.size(), open);
    RoundTrip trip{"", *counts};
    std::vector<char> buffer(100000);
    for (;;) {
        auto n = delta.read(buffer.data(), buffer.size());
        EXPECT_TRUE(n) << n.error().text();
        // Zero bytes mean the end. A failed read must leave the loop as well, since EXPECT_TRUE
        // records the failure but does not stop the test.
        if (!n || *n == 0) break;
        trip.decoded.append(buffer.data(), *n);
    }
    return trip;
}

std::string insertedEvery(std::string bytes, std::size_t step, const std::string& insert) {
    // Goes from back to front, so an insertion does not shift the places still to come. For 40
    // blocks and 123 bytes with a step of 10 blocks, it inserts 7 bytes before blocks 40, 30, 20
    // and 10, off the block boundaries.
    for (std::size_t at = bytes.size() / step * step; at > 0; at -= step) bytes.insert(at - 7, insert);
    return bytes;
}

std::string overwritten(std::string bytes, std::size_t at, std::size_t length) {
    // The length stays the same, and using `at` as the seed gives runs at different places
    // different bytes.
    bytes.replace(at, length, randomBytes(length, at));
    return bytes;
}

// Each new file decodes to itself; what it shares with the old files, at
// whatever offset, travels as copies, so its new bytes stay near what
// changed (at most a block more on each side of a change).
TEST(DeltaEncode, FindsOldBytesAtAnyOffsetAndDecodesToTheNewFile) {
    const TestDir dir;
    const std::string old = randomBytes(40 * kBlock + 123, 1);
    const std::string other = randomBytes(5 * kBlock, 2);
    const std::string inserted = randomBytes(1000, 3);
    // The old file ends in 123 bytes that fill no block, so they may count as added even when
    // unchanged; hence the 123 in many bounds. For the two overwritten runs, 5000 bytes and 2
    // blocks really change, one block on each side of both runs makes 4 more, and the 123 come on
    // top.
    const struct {
        const char* label;
        std::vector<std::string> olds;
        std::string next;
        std::uint64_t maxAdded;
    } cases[] = {
        {"unchanged", {old}, old, 123},
        {"bytes inserted at 4 places", {old}, insertedEvery(old, 10 * kBlock, inserted), 4 * (1000 + 2 * kBlock)},
        {"two runs overwritten",
         {old},
         overwritten(overwritten(old, 3 * kBlock + 5, 5000), 20 * kBlock, 2 * kBlock),
         5000 + 2 * kBlock + 4 * kBlock + 123},
        {"head cut off", {old}, old.substr(kBlock / 2), kBlock + 123},
        {"tail appended", {old}, old + inserted, 1000 + 123},
        {"two old files joined, reversed", {old, other}, other + old, 123},
        {"shorter than a block", {old}, old.substr(100, 500), 500},
        {"empty", {old}, "", 0},
        {"nothing in common", {old}, randomBytes(3 * kBlock, 4), 3 * kBlock},
        {"repeated blocks", {std::string(8 * kBlock, 'z')}, std::string(20 * kBlock + 9, 'z'), kBlock + 9},
    };
    for (const auto& c : cases) {
        const RoundTrip trip = roundTrip(dir, c.olds, c.next);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary strings on
        // failure.
        EXPECT_TRUE(trip.decoded == c.next) << c.label;
        // Each byte of the new file is counted once, as copied or as added; the empty file gives 0
        // + 0.
        EXPECT_EQ(trip.counts.copied + trip.counts.added, c.next.size()) << c.label;
        EXPECT_LE(trip.counts.added, c.maxAdded) << c.label;
    }
}

}  // namespace
}  // namespace ulmor::publish
