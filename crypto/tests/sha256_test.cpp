// SHA-256 against the NIST CAVP byte-oriented vectors, whole and streamed.
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/hex.h"
#include "tests/support/signing.h"

namespace ulmor::crypto {
namespace {

using updater::testing::unhex;

// msg holds the raw message bytes, while md stays the hex text from the file.
struct Vector {
    std::string msg;
    std::string md;
};

// "Len = n" (bits), "Msg = hex", "MD = hex"; lines end in CRLF; Len 0 is
// written as Msg = 00, which stands for no bytes.
std::vector<Vector> readRsp(const char* name) {
    // A file that cannot be opened yields no vectors, which the callers' size checks catch.
    std::ifstream in(std::filesystem::path(ULMOR_TESTDATA_DIR) / "sha256" / name, std::ios::binary);
    std::vector<Vector> out;
    std::string line;
    long bits = -1;
    std::string msg;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Len = ", 0) == 0) bits = std::stol(line.substr(6));
        // Relies on Len coming before Msg in each record. Len = 24 keeps 3 bytes; Len = 0 keeps
        // none of the one byte that "00" decodes to.
        if (line.rfind("Msg = ", 0) == 0) msg = unhex(line.substr(6)).substr(0, static_cast<std::size_t>(bits / 8));
        // MD closes a record, so the vector is stored here with the message read just before.
        if (line.rfind("MD = ", 0) == 0) out.push_back({msg, line.substr(5)});
    }
    return out;
}

TEST(Sha256, NistShortAndLongMessages) {
    const auto shortMsgs = readRsp("SHA256ShortMsg.rsp");
    const auto longMsgs = readRsp("SHA256LongMsg.rsp");
    ASSERT_EQ(shortMsgs.size(), 65u);
    ASSERT_EQ(longMsgs.size(), 64u);
    for (const auto* set : {&shortMsgs, &longMsgs}) {
        for (const Vector& v : *set) {
            EXPECT_EQ(sha256Hex(v.msg).value(), v.md);
            // The same bytes streamed in odd-sized pieces.
            auto hasher = Sha256::create();
            ASSERT_TRUE(hasher);
            // 7 does not divide the 64-byte block, so pieces run across block boundaries. A
            // 20-byte message arrives as 7, 7 and 6 bytes, and an empty one makes no update call
            // at all.
            for (std::size_t at = 0; at < v.msg.size(); at += 7) hasher->update(std::string_view(v.msg).substr(at, 7));
            EXPECT_EQ(hasher->finishHex(), v.md);
        }
    }
}

// Each checkpoint is the last of 1000 chained digests and becomes the seed of the next chain, so
// one wrong digest spoils all that follow.
TEST(Sha256, NistMonteCarlo) {
    std::ifstream in(std::filesystem::path(ULMOR_TESTDATA_DIR) / "sha256" / "SHA256Monte.rsp", std::ios::binary);
    std::string line, seed;
    std::vector<std::string> checkpoints;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Seed = ", 0) == 0) seed = unhex(line.substr(7));
        if (line.rfind("MD = ", 0) == 0) checkpoints.push_back(line.substr(5));
    }
    ASSERT_EQ(checkpoints.size(), 100u);
    auto hasher = Sha256::create();
    ASSERT_TRUE(hasher);
    for (const std::string& want : checkpoints) {
        // The chain starts with three copies of the seed; each round then hashes the last three
        // digests joined together, oldest first.
        std::string md[3] = {seed, seed, seed};
        std::string next;
        for (int i = 3; i < 1003; ++i) {
            hasher->update(md[0]);
            hasher->update(md[1]);
            hasher->update(md[2]);
            // finish also resets the hasher, which lets one object serve all the rounds.
            const Sha256Digest d = hasher->finish();
            next.assign(reinterpret_cast<const char*>(d.data()), d.size());
            md[0] = std::move(md[1]);
            md[1] = std::move(md[2]);
            md[2] = next;
        }
        // ASSERT, because after a mismatch the later checkpoints would fail as well and say
        // nothing new.
        ASSERT_EQ(toHex(next), want);
        seed = next;
    }
}

TEST(Sha256, StreamingEqualsWhole) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
    auto hasher = Sha256::create();
    ASSERT_TRUE(hasher);
    // 100000 is 100 pieces of 999 and a last one of 100, which substr cuts short by itself.
    for (std::size_t i = 0; i < data.size(); i += 999) hasher->update(std::string_view(data).substr(i, 999));
    EXPECT_EQ(hasher->finishHex(), sha256Hex(data).value());
    // After finish the hasher starts afresh.
    EXPECT_EQ(hasher->finishHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A moved hasher must keep working; the source is not used again.
    Sha256 moved = std::move(*hasher);
    moved.update("abc");
    EXPECT_EQ(moved.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The explicit length keeps the leading zero byte, and 0f shows that each byte gives two
    // digits.
    EXPECT_EQ(toHex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

}  // namespace
}  // namespace ulmor::crypto
