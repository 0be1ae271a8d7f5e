/*
 * Feeds compressed bytes through GzipReader in pieces of chosen sizes and compares what comes out
 * with the plain text. TrickleReader plays the source, and readAll pulls from the reader until a
 * read returns 0 bytes, the clean end, or fails. Damaged input and a failing source must both end
 * in an error and never look like a shorter but complete body.
 */
#include "platform/http_gzip.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/deflate.h"

namespace ulmor::platform {
namespace {

using ulmor::testing::gzip;

// Hands out its bytes a few at a time, as a network body does, and can fail
// once they are gone.
class TrickleReader final : public Reader {
public:
    TrickleReader(std::string bytes, std::size_t step, bool failAtEnd = false)
        : bytes_(std::move(bytes)), step_(step), failAtEnd_(failAtEnd) {}
    Result<std::size_t> read(char* data, std::size_t size) override {
        // The smallest of three limits: the caller's buffer, the step and what is left. At the end
        // that is 0, which a Reader reports as the end of the stream unless a failure was asked
        // for.
        std::size_t n = std::min({size, step_, bytes_.size() - pos_});
        if (n == 0 && failAtEnd_) return fail("connection reset");
        bytes_.copy(data, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t step_;
    bool failAtEnd_;
    std::size_t pos_ = 0;
};

Result<std::string> readAll(GzipReader& reader, std::size_t chunk) {
    std::string out;
    std::string buffer(chunk, '\0');
    for (;;) {
        auto n = reader.read(buffer.data(), buffer.size());
        // What was inflated before the failure is dropped; the caller gets the error alone.
        if (!n) return fail(n.error());
        if (*n == 0) return out;
        out.append(buffer, 0, *n);
    }
}

Result<std::string> inflateAll(Reader& source, std::size_t chunk) {
    GzipReader reader(source);
    return readAll(reader, chunk);
}

std::string sample() {
    std::string text;
    // About 144 KB in all: many times the 4096-byte chunk, yet less than the largest chunk of 1
    // MB.
    for (int i = 0; i < 5000; ++i) text += "releases/1." + std::to_string(i) + ".0/client.zip\n";
    return text;
}

TEST(GzipReader, InflatesWhateverTheChunking) {
    const std::string plain = sample();
    const std::string packed = gzip(plain);
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
            if (step == 1 && chunk == 1) continue;  // slow, and adds nothing to 1 x 4096
            TrickleReader source(packed, step);
            auto out = inflateAll(source, chunk);
            ASSERT_TRUE(out) << out.error().text();
            EXPECT_EQ(*out, plain) << step << " " << chunk;
        }
    }
}

TEST(GzipReader, ReadsEveryMemberAndAcceptsNoInputAtAll) {
    // The empty member in the middle yields no bytes. The reader must go on to the next one, as
    // returning 0 there would end the text after "first ".
    TrickleReader two(gzip("first ") + gzip("") + gzip("second"), 5);
    EXPECT_EQ(inflateAll(two, 3).value_or("failed"), "first second");
    TrickleReader none("", 1);
    EXPECT_EQ(inflateAll(none, 16).value_or("failed"), "");
}

TEST(GzipReader, RefusesDamagedData) {
    const std::string packed = gzip(sample());
    std::string badCrc = packed;
    // The trailer is the last 8 bytes, the checksum followed by the length, 4 bytes each. The
    // sixth byte from the end therefore belongs to the checksum.
    badCrc[badCrc.size() - 6] ^= 1;
    const std::string cases[] = {
        packed.substr(0, packed.size() / 2),  // cut in the middle
        packed.substr(0, packed.size() - 1),  // trailer short by one byte
        packed.substr(0, 5),                  // header only
        badCrc,
        packed + "junk",
        "plain text, not gzip",
        packed.substr(0, 10) + "\x07",  // a block of the reserved type, the input's last byte
    };
    for (const std::string& input : cases) {
        TrickleReader source(input, 1000);
        // The reader is kept here instead of using inflateAll, because it is read again after the
        // failure.
        GzipReader reader(source);
        auto out = readAll(reader, 4096);
        ASSERT_FALSE(out) << input.size();
        EXPECT_TRUE(out.error().text().starts_with("gzip: ")) << out.error().text();
        // Read again, it is still damaged: never a clean end of the body.
        char byte = 0;
        EXPECT_FALSE(reader.read(&byte, 1)) << input.size();
    }
}

TEST(GzipReader, PassesTheSourcesFailureOn) {
    // Two reads of 50 bytes succeed and the third fails in mid-stream. The source's own error must
    // come through, not a "gzip: " message about data cut short.
    TrickleReader source(gzip(sample()).substr(0, 100), 50, /*failAtEnd=*/true);
    auto out = inflateAll(source, 4096);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "connection reset");
}

}  // namespace
}  // namespace ulmor::platform
