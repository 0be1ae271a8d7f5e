/*
 * Feeds hand-built delta streams to DeltaReader and compares the bytes it yields, the error it
 * stops with and how often it opens an old file. copyOp and newOp encode single operations, which
 * the tests join into a stream; decode puts the old files on disk and drains the reader until its
 * end or its first error. The last test drives the reader by hand, because its old file has to be
 * shorter than its source declares.
 */
#include "package/delta_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/readers.h"
#include "tests/support/test_dir.h"

namespace ulmor::package {
namespace {

using testing::ScriptedReader;
using testing::TestDir;

std::string copyOp(std::uint32_t source, std::uint64_t offset, std::uint64_t length) {
    std::string op;
    appendDeltaCopy(op, source, offset, length);
    return op;
}

std::string newOp(std::string_view bytes) {
    std::string op;
    // The append call takes only the length, so the bytes themselves must follow at once; a caller
    // that cuts the result short gets a run that promises more than it holds.
    appendDeltaNew(op, bytes.size());
    return op.append(bytes);
}

// Decodes `stream` against one old file of ten bytes, in reads of at most
// `chunk` bytes, as far as it goes.
struct Decoded {
    std::string bytes;
    std::string error;
    int opens = 0;
};

Decoded decode(const TestDir& dir, std::string stream, std::uint64_t size, std::size_t chunk = 4) {
    // The declared sizes match the files written below, so a refusal here comes from the stream
    // and not from a changed old file.
    const std::vector<DeltaSource> sources{{"old.bin", 10}, {"other.bin", 3}};
    dir.write("old.bin", "0123456789");
    dir.write("other.bin", "abc");
    Decoded decoded;
    const auto open = [&](std::size_t i) {
        ++decoded.opens;
        return platform::File::openRead(dir / sources[i].name);
    };
    ScriptedReader in(std::move(stream), 3);
    DeltaReader delta(in, sources, size, open);
    std::vector<char> buffer(chunk);
    for (;;) {
        auto n = delta.read(buffer.data(), buffer.size());
        if (!n) {
            // Bytes gathered by earlier reads stay in the result, which lets a test check both the
            // error and what was produced before it.
            decoded.error = n.error().text();
            return decoded;
        }
        if (*n == 0) return decoded;
        decoded.bytes.append(buffer.data(), *n);
    }
}

TEST(DeltaReader, BuildsTheFileFromOldRangesAndNewBytes) {
    const TestDir dir;
    // The sizes add up to the 22 passed below: 5 + 3 + 3 + 10 + 1. Source 0 is used, left for
    // source 1 and used again, so it is opened twice, which gives three opens.
    const std::string stream = copyOp(0, 2, 5) + newOp("XYZ") + copyOp(1, 0, 3) + copyOp(0, 0, 10) + newOp("!");
    const Decoded decoded = decode(dir, stream, 22);
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.bytes, "23456XYZabc0123456789!");
    EXPECT_EQ(decoded.opens, 3);  // one old file open at a time
    EXPECT_EQ(decode(dir, "", 0).bytes, "");
}

// Each stream is refused at the faulty operation: what came before it is
// produced, nothing of it.
TEST(DeltaReader, RefusesOperationsThatLie) {
    const TestDir dir;
    std::string endOfOld = copyOp(0, 10, 1);
    // The limits are chosen so that a careless sum would pass: offset UINT64_MAX plus length 2
    // wraps to 1, well inside ten bytes. With "ab" already produced, a copy of UINT64_MAX bytes
    // would wrap to 1 as well. A new run has a 9-byte header (kind and length), so cutting
    // newOp("abcdef") at 12 leaves three of its six bytes.
    const struct {
        const char* label;
        std::string stream;
        std::uint64_t size;
        std::string produced;
        std::string error;
    } cases[] = {
        {"range past the old file's end", newOp("ab") + copyOp(0, 8, 3), 20, "ab",
         R"(delta: range past the end of "old.bin")"},
        {"range starting past the end", endOfOld, 20, "", R"(delta: range past the end of "old.bin")"},
        {"offset and length overflow", copyOp(0, UINT64_MAX, 2), 20, "", R"(delta: range past the end of "old.bin")"},
        {"length overflows the file", newOp("ab") + copyOp(0, 0, UINT64_MAX), 20, "ab",
         R"(delta: range past the end of "old.bin")"},
        {"copy longer than the file", copyOp(0, 0, 10), 9, "", "delta: runs past the file's size"},
        {"new bytes longer than the file", newOp("abc") + newOp("d"), 3, "abc", "delta: runs past the file's size"},
        {"huge new run", std::string("N") + std::string(8, '\xff'), 20, "", "delta: runs past the file's size"},
        {"no such source", copyOp(2, 0, 1), 20, "", "delta: no old source 2"},
        {"huge source number", copyOp(UINT32_MAX, 0, 1), 20, "", "delta: no old source 4294967295"},
        {"empty copy", copyOp(0, 0, 0), 20, "", "delta: empty operation"},
        {"empty new run", newOp(""), 20, "", "delta: empty operation"},
        {"unknown operation", "X" + copyOp(0, 0, 1).substr(1), 20, "", "delta: unknown operation"},
        {"header cut short", newOp("a") + copyOp(0, 0, 1).substr(0, 12), 20, "a", "delta: operation cut short"},
        {"kind without header", "C", 20, "", "delta: operation cut short"},
        {"new bytes cut short", newOp("abcdef").substr(0, 12), 20, "abc", "delta: new bytes cut short"},
    };
    for (const auto& c : cases) {
        const Decoded decoded = decode(dir, c.stream, c.size);
        EXPECT_EQ(decoded.error, c.error) << c.label;
        EXPECT_EQ(decoded.bytes, c.produced) << c.label;
    }
}

// The declared sizes bound the ranges; the file on disk may still be
// shorter (edited by the player), which must not read as a short file.
TEST(DeltaReader, RefusesAnOldFileShorterThanDeclared) {
    const TestDir dir;
    const std::vector<DeltaSource> sources{{"old.bin", 10}};
    dir.write("old.bin", "01234");
    const auto open = [&](std::size_t) { return platform::File::openRead(dir / "old.bin"); };
    // The range ends at 3 + 6 = 9, within the declared 10, so it passes the bounds check. The disk
    // holds five bytes, so only "34" can be read, and the next read must fail instead of returning
    // 0 as an end.
    ScriptedReader in(copyOp(0, 3, 6));
    DeltaReader delta(in, sources, 6, open);
    char buffer[16];
    auto n = delta.read(buffer, sizeof buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buffer, *n), "34");
    n = delta.read(buffer, sizeof buffer);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), R"(old file "old.bin" has changed)");
}

}  // namespace
}  // namespace ulmor::package
