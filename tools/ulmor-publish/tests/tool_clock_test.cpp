// The CDN's clock read from its Date header and compared with ours.
#include <gtest/gtest.h>

#include "tools/ulmor-publish/tool_clock.h"

namespace ulmor::publish {
namespace {

updater::Time at(std::string_view text) { return updater::parseRfc3339(text).value(); }

TEST(ToolClock, ReadsTheHttpDateForm) {
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), at("1994-11-06T08:49:37Z"));
    EXPECT_EQ(parseHttpDate("Sat, 19 Dec 2026 14:00:00 GMT"), at("2026-12-19T14:00:00Z"));
    for (const std::string_view other :
         {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nox 1994 08:49:37 GMT",
          "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC"}) {
        EXPECT_EQ(parseHttpDate(other), std::nullopt) << other;
    }
}

TEST(ToolClock, RefusesMoreThanFiveMinutesApartNamingBothTimes) {
    const updater::Time cdn = at("2026-12-19T14:00:00Z");
    const std::string date = "Sat, 19 Dec 2026 14:00:00 GMT";
    EXPECT_TRUE(compareWithCdnClock(date, addSeconds(cdn, 300)));
    EXPECT_TRUE(compareWithCdnClock(date, addSeconds(cdn, -300)));
    EXPECT_TRUE(compareWithCdnClock("", addSeconds(cdn, 86400))) << "no Date, nothing to compare";
    const auto ahead = compareWithCdnClock(date, addSeconds(cdn, 86400));
    ASSERT_FALSE(ahead);
    EXPECT_EQ(ahead.error().text(),
              "this machine's clock says 2026-12-20T14:00:00Z, the CDN's 2026-12-19T14:00:00Z (86400 s ahead); set the "
              "clock right, or players would judge the release by another time");
    const auto behind = compareWithCdnClock(date, addSeconds(cdn, -301));
    ASSERT_FALSE(behind);
    EXPECT_NE(behind.error().text().find("(301 s behind)"), std::string::npos) << behind.error().text();
}

}  // namespace
}  // namespace ulmor::publish
