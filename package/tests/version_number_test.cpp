/*
 * Checks that version texts become numbers ordered by their three parts, and that text outside the
 * strict form gives one fixed error.
 */
#include "package/version_number.h"

#include <gtest/gtest.h>

namespace ulmor::package {
namespace {

// The cast comes first so that the product is computed in 128 bits: 999999999 × 10^18 does not fit
// in 64.
VersionNumber big(std::uint64_t high, std::uint64_t low) {  // high × 10^18 + low
    return static_cast<VersionNumber>(high) * 1000000000000000000ull + low;
}

TEST(VersionNumber, OrdersByMajorMinorPatch) {
    const std::pair<const char*, VersionNumber> cases[] = {
        {"0.0.0", 0},
        {"0.0.1", 1},
        {"1.2.3", big(1, 2000000003ull)},
        {"999999999.999999999.999999999", big(999999999, 999999999999999999ull)},
    };
    for (const auto& [text, number] : cases) {
        auto got = versionNumber(text);
        ASSERT_TRUE(got) << text;
        EXPECT_TRUE(*got == number) << text;
    }
    // As plain text "1.10.0" would sort before "1.9.9"; here the minor parts 10 and 9 decide.
    EXPECT_GT(*versionNumber("1.10.0"), *versionNumber("1.9.9"));
    EXPECT_GT(*versionNumber("2.0.0"), *versionNumber("1.999999999.999999999"));
}

TEST(VersionNumber, RefusesAnythingButAStableVersion) {
    for (const char* text : {"", "01.2.3", "1.02.3", "1.2", "1.2.3.4", "1.2.3-beta", "1000000000.0.0", "1.2.3\n",
                             " 1.2.3", "1.2.3 ", "1..3", ".1.2", "1.2.", "+1.2.3", "1.2.x", "0x1.2.3"}) {
        auto got = versionNumber(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().text(), "invalid stable version");
    }
}

}  // namespace
}  // namespace ulmor::package
