/*
 * Compares the DER encoders' output, turned to hex, with literal expected bytes. One table covers
 * tags, lengths and contents of single and nested elements; a second test covers the length field
 * at the sizes where its form changes. Encoders return plain byte strings, so nesting is one
 * result passed to the next call.
 */
#include "crypto/der_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"

namespace ulmor::crypto {
namespace {

using namespace std::chrono;

TEST(DerWriter, EncodesTheElementsACertificateNeeds) {
    // Many rows sit at the edge of a rule. 127 fits one byte, but 128 is 0x80 and needs a zero
    // byte in front to stay positive, giving 02 02 00 80. Years 1950 to 2049 take tag 17 with a
    // two-digit year, others tag 18 with four digits.
    const std::pair<std::string, std::string> cases[] = {
        {der::integer(std::uint64_t{0}), "020100"},
        {der::integer(std::uint64_t{2}), "020102"},
        {der::integer(std::uint64_t{127}), "02017f"},
        {der::integer(std::uint64_t{128}), "02020080"},
        {der::integer(std::uint64_t{65537}), "0203010001"},
        {der::integer(std::string("\0\0\x01\x00", 4)), "02020100"},  // leading zeros dropped
        {der::integer(std::string("\0\0", 2)), "020100"},
        {der::integer(std::string("\xff", 1)), "020200ff"},  // never negative
        {der::oid("1.2.840.113549.1.1.11"), "06092a864886f70d01010b"},
        {der::oid("2.5.29.15"), "0603551d0f"},
        {der::oid("1.3.6.1.5.5.7.3.1"), "06082b06010505070301"},
        {der::null(), "0500"},
        {der::boolean(true), "0101ff"},
        {der::bitString("\xA0", 5), "030205a0"},
        {der::implicitTag(2, "a.b"), "8203612e62"},
        {der::explicitTag(0, der::integer(std::uint64_t{2})), "a003020102"},
        {der::sequence({der::null(), der::null()}), "300405000500"},
        {der::time(sys_days{1950y / 1 / 1}), "170d3530303130313030303030305a"},
        {der::time(sys_days{2049y / 12 / 31} + 23h + 59min + 59s), "170d3439313233313233353935395a"},
        {der::time(sys_days{2050y / 1 / 1}), "180f32303530303130313030303030305a"},
        {der::time(sys_days{1949y / 12 / 31} + 1s), "180f31393439313233313030303030315a"},
    };
    for (const auto& [encoded, want] : cases) EXPECT_EQ(toHex(encoded), want);
}

TEST(DerWriter, UsesTheShortestLengthForm) {
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "0400"}, {127, "047f"}, {128, "048180"}, {255, "0481ff"}, {256, "04820100"}, {65536, "0483010000"},
    };
    for (const auto& [size, head] : cases) {
        const std::string encoded = der::octetString(std::string(size, 'x'));
        // The expected header is hex, two digits a byte: for size 256, 04820100 is 4 bytes and the
        // whole element 260.
        EXPECT_EQ(toHex(encoded.substr(0, head.size() / 2)), head) << size;
        EXPECT_EQ(encoded.size(), head.size() / 2 + size) << size;
    }
}

}  // namespace
}  // namespace ulmor::crypto
