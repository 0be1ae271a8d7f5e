/*
 * Checks VerifyArtifact, which compares a stream with the size and SHA-256 listed for it. The
 * tables expect a fixed order: the metadata is judged before the first read, a read failure comes
 * next, and only then the length and digest. The readers count bytes and calls, so the tests see
 * not just the answer but how much of the stream was used to reach it.
 */
#include "updater/verify_artifact.h"

#include <gtest/gtest.h>

#include <optional>

#include "crypto/sha256.h"
#include "tests/support/readers.h"

namespace ulmor::updater {
namespace {

using ulmor::testing::EndlessReader;
using ulmor::testing::ScriptedReader;

// The SHA-256 of zero bytes, which is the right digest for an artifact of size 0.
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string digestOf(std::string_view s) { return crypto::sha256Hex(s).value(); }

// Only a to f are changed, since digits have no case. The result names the same hash, yet the
// table expects it to be refused as metadata.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

TEST(VerifyArtifact, Table) {
    const std::string content = "client package bytes";
    const std::string d = digestOf(content);
    std::string changed = content;
    // The length stays the same, so only the digest can reveal this change.
    changed[3] = 'X';
    struct Case {
        std::string stream;
        std::int64_t size;
        std::string sha;
        std::optional<std::string> failure;  // the stream fails at its end
        std::string want;
        std::size_t taken;
    };
    const std::int64_t n = static_cast<std::int64_t>(content.size());
    // The content is 20 bytes long, and a longer stream is read to byte 21 and no further, however
    // much follows. The size 1099511627777 is 2^40 + 1, one above the largest accepted. The
    // failure after exactly 20 correct bytes shows that the end of the stream must be seen before
    // the answer is "ok".
    const Case cases[] = {
        {content, n, d, std::nullopt, "ok", content.size()},
        {"", 0, kEmpty, std::nullopt, "ok", 0},
        {"x", 0, kEmpty, std::nullopt, "artifact size or SHA-256 mismatch", 1},
        {content + "!", n, d, std::nullopt, "artifact size or SHA-256 mismatch", content.size() + 1},
        {content + "!rest of a long stream", n, d, std::nullopt, "artifact size or SHA-256 mismatch",
         content.size() + 1},
        {content.substr(0, content.size() - 1), n, d, std::nullopt, "artifact size or SHA-256 mismatch",
         content.size() - 1},
        {changed, n, d, std::nullopt, "artifact size or SHA-256 mismatch", content.size()},
        // Metadata is judged before anything is read.
        {content, n, upper(d), std::nullopt, "invalid artifact integrity metadata", 0},
        {content, n, d.substr(1), std::nullopt, "invalid artifact integrity metadata", 0},
        {content, n, d + "0", std::nullopt, "invalid artifact integrity metadata", 0},
        {content, n, "", std::nullopt, "invalid artifact integrity metadata", 0},
        {content, -1, d, std::nullopt, "invalid artifact integrity metadata", 0},
        {content, INT64_MIN, d, std::nullopt, "invalid artifact integrity metadata", 0},
        {content, 1099511627777, d, std::nullopt, "invalid artifact integrity metadata", 0},
        {content, INT64_MAX, d, std::nullopt, "invalid artifact integrity metadata", 0},
        // A read failure wins, even after exactly Size correct bytes.
        {content, n, d, "network timeout", "network timeout", content.size()},
        {content.substr(0, 5), n, d, "reset", "reset", 5},
        {content.substr(0, 5), n, upper(d), "reset", "invalid artifact integrity metadata", 0},
    };
    for (const Case& c : cases) {
        // The bytes arrive singly, in threes with a shorter last piece, and all at once; neither
        // the answer nor the number of bytes taken may depend on that.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
            ScriptedReader in(c.stream, chunk);
            if (c.failure) in.failWith(*c.failure);
            auto st = VerifyArtifact(in, Artifact{"releases/1.0.0/client.zip", c.size, c.sha});
            EXPECT_EQ(st ? "ok" : st.error().text(), c.want) << c.stream << " " << c.size << " " << chunk;
            EXPECT_EQ(in.taken(), c.taken) << c.stream << " " << c.size << " " << chunk;
            if (c.want == "invalid artifact integrity metadata") {
                EXPECT_EQ(in.calls(), 0u);
            }
        }
    }
}

TEST(VerifyArtifact, ReadFailureKeepsItsKind) {
    ScriptedReader in("abc");
    in.failWith("write package.zip: disk full");
    // Size and digest fit the three bytes, so the stream's failure is the only reason to refuse,
    // and it must keep its text and kind.
    auto st = VerifyArtifact(in, Artifact{"x", 3, digestOf("abc")});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "write package.zip: disk full");
    EXPECT_EQ(st.error().kind(), ErrorKind::Transport);
}

TEST(VerifyArtifact, SizeLimitPassesTheMetadataTest) {
    // Size 2^40 is accepted; an endless stream is then cut off after
    // Size + 1 bytes. Reading 1 TiB is too slow for a test, so check the
    // bound with a large but feasible size and the limit separately.
    EndlessReader endless;
    // The size is no multiple of 64 KiB, so the cut-off at Size + 1, which ends in 8 instead of 7,
    // cannot come from whole chunks.
    auto st = VerifyArtifact(endless, Artifact{"x", 10 * 1024 * 1024 + 7, kEmpty});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "artifact size or SHA-256 mismatch");
    EXPECT_EQ(endless.taken(), 10u * 1024 * 1024 + 8);

    ScriptedReader small("");
    // The size is exactly 2^40 and the stream is empty. The digest fits the empty stream, so the
    // length alone causes the mismatch, after the single read that finds the end.
    auto limit = VerifyArtifact(small, Artifact{"x", 1099511627776, kEmpty});
    ASSERT_FALSE(limit);
    EXPECT_EQ(limit.error().text(), "artifact size or SHA-256 mismatch");  // not the metadata message
    EXPECT_EQ(small.calls(), 1u);
}

// A stream that records the size of every read it is asked for.
class ChunkRecorder final : public Reader {
public:
    explicit ChunkRecorder(std::size_t total) : left_(total) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        // Records the size asked for, not the smaller number returned, because the test is about
        // the caller's buffer.
        largest_ = std::max(largest_, size);
        // Once nothing is left this gives 0, which marks the end of the stream.
        const std::size_t n = std::min(size, left_);
        std::fill_n(data, n, 'z');
        left_ -= n;
        return n;
    }
    std::size_t largest_ = 0;

private:
    std::size_t left_;
};

TEST(VerifyArtifact, ReadsInBoundedChunks) {
    const std::size_t total = 1 << 20;
    ChunkRecorder in(total);
    // Sixty-four zeros have the form of a digest, so the metadata passes and the whole stream is
    // read before the mismatch.
    auto st = VerifyArtifact(in, Artifact{"x", static_cast<std::int64_t>(total), std::string(64, '0')});
    EXPECT_EQ(st.error().text(), "artifact size or SHA-256 mismatch");
    // The artifact is 1 MiB, yet a single request may not exceed 64 KiB, so memory use does not
    // grow with the listed size.
    EXPECT_LE(in.largest_, 64u * 1024);
    // A small artifact never asks for more than Size + 1 bytes.
    ChunkRecorder tiny(100);
    (void)VerifyArtifact(tiny, Artifact{"x", 10, std::string(64, '0')});
    // With size 10 the largest request is 11 bytes, although the stream holds 100: the extra byte
    // is what detects a stream that is too long.
    EXPECT_EQ(tiny.largest_, 11u);
}

}  // namespace
}  // namespace ulmor::updater
