/*
 * Pins how instants are parsed, compared, shifted and written. A Time is checked as Unix seconds
 * plus nanoseconds, and an offset in the text only shifts the instant and is not kept. Parsing is
 * strict about form and calendar, and formatting writes UTC, so a text ending in Z with no
 * superfluous zeros comes back unchanged.
 */
#include "updater/time.h"

#include <gtest/gtest.h>

namespace ulmor::updater {
namespace {

TEST(Time, ZeroIsUnset) {
    EXPECT_TRUE(Time().isZero());
    // A default Time is the start of year 1, which lies 719162 days of 86400 seconds before 1970.
    EXPECT_EQ(Time().unixSeconds(), -62135596800);
    auto zero = parseRfc3339("0001-01-01T00:00:00Z");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->isZero());
    EXPECT_EQ(*zero, Time());
    // The same instant written with an offset is unset too.
    EXPECT_TRUE(parseRfc3339("0001-01-01T01:00:00+01:00")->isZero());
    // One nanosecond later is a set time, so the zero test must look at the fraction as well as
    // the seconds.
    EXPECT_FALSE(parseRfc3339("0001-01-01T00:00:00.000000001Z")->isZero());
}

TEST(Time, ParsesRfc3339) {
    // Offsets are subtracted to reach UTC: 14:00+02:00 and 06:30-05:30 are both 12:00Z, and +23:59
    // takes off 23 * 3600 + 59 * 60 = 86340 seconds. Before 1970 the seconds round down and the
    // nanoseconds count forward, so the last nanosecond of 1969 is second -1 with 999999999.
    const std::pair<const char*, Time> cases[] = {
        {"1970-01-01T00:00:00Z", Time::fromUnix(0)},
        {"2024-05-01T12:00:00Z", Time::fromUnix(1714564800)},
        {"2024-05-01T14:00:00+02:00", Time::fromUnix(1714564800)},
        {"2024-05-01T06:30:00-05:30", Time::fromUnix(1714564800)},
        {"2024-05-01T12:00:00.5Z", Time::fromUnix(1714564800, 500000000)},
        {"2024-05-01T12:00:00.123456789Z", Time::fromUnix(1714564800, 123456789)},
        {"2024-05-01T12:00:00.1234567899Z", Time::fromUnix(1714564800, 123456789)},  // extra digits dropped
        {"2024-02-29T00:00:00Z", Time::fromUnix(1709164800)},
        {"2000-02-29T23:59:59Z", Time::fromUnix(951868799)},
        {"1969-12-31T23:59:59.999999999Z", Time::fromUnix(-1, 999999999)},
        {"9999-12-31T23:59:59Z", Time::fromUnix(253402300799)},
        {"0000-01-01T00:00:00Z", Time::fromUnix(-62167219200)},
        {"2024-05-01T12:00:00+23:59", Time::fromUnix(1714564800 - 86340)},
    };
    for (const auto& [text, want] : cases) {
        auto got = parseRfc3339(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, want) << text;
    }
}

TEST(Time, RefusesMalformedDateTimes) {
    // Each text breaks one part of the form or the calendar. T and Z must be upper case, fields
    // have a fixed width, a dot needs a digit after it, and an offset stops at 23:59 and needs its
    // colon. Second 60 is refused, and 1900 is not a leap year although 2000 is. Nothing may stand
    // before or after the date-time.
    for (const char* bad : {
             "",
             "2024-05-01",
             "2024-05-01T12:00:00",
             "2024-05-01 12:00:00Z",
             "2024-05-01t12:00:00Z",
             "2024-05-01T12:00:00z",
             "2024-13-01T00:00:00Z",
             "2024-00-01T00:00:00Z",
             "2024-02-30T00:00:00Z",
             "2023-02-29T00:00:00Z",
             "1900-02-29T00:00:00Z",
             "2024-04-31T00:00:00Z",
             "2024-05-00T00:00:00Z",
             "2024-05-01T24:00:00Z",
             "2024-05-01T23:60:00Z",
             "2024-05-01T23:59:60Z",
             "2024-05-01T12:00:00.Z",
             "2024-05-01T12:00:00,5Z",
             "2024-05-01T12:00:00+0200",
             "2024-05-01T12:00:00+02",
             "2024-05-01T12:00:00+24:00",
             "2024-05-01T12:00:00+02:60",
             "2024-05-01T12:00:00 Z",
             "2024-05-01T12:00:00Z ",
             " 2024-05-01T12:00:00Z",
             "24-05-01T12:00:00Z",
             "2024-5-01T12:00:00Z",
             "+2024-05-01T12:00:00Z",
             "2024-05-01T12:00:00ZZ",
             "2024-05-01T1:00:00Z",
             "2024-05-01T12:00:00UTC",
             "2024-05-01T12:00:00.5+02:00x",
             "abcd-ef-ghTij:kl:mnZ",
             "2024-05-01T12:00:00-00:0a",
         }) {
        auto got = parseRfc3339(bad);
        ASSERT_FALSE(got) << bad;
        // The message repeats the refused text exactly, even when it is empty.
        EXPECT_EQ(got.error().text(), "invalid RFC 3339 date-time \"" + std::string(bad) + "\"");
    }
}

TEST(Time, ComparesByInstant) {
    const Time a = *parseRfc3339("2024-05-01T12:00:00Z");
    // Written with another hour and offset, but the same instant as a, so equality must ignore the
    // notation.
    const Time b = *parseRfc3339("2024-05-01T13:00:00+01:00");
    const Time c = *parseRfc3339("2024-05-01T12:00:00.000000001Z");
    EXPECT_EQ(a, b);
    EXPECT_LT(a, c);
    EXPECT_GT(c, b);
    EXPECT_EQ(a.plus(std::chrono::nanoseconds(1)), c);
    EXPECT_EQ(c.plus(std::chrono::nanoseconds(-1)), a);
    EXPECT_EQ(a.plus(std::chrono::hours(24)), *parseRfc3339("2024-05-02T12:00:00Z"));
    // Taking 1.5 seconds from a whole minute has to borrow from the seconds: 12:00:00 becomes
    // 11:59:58.5.
    EXPECT_EQ(a.plus(std::chrono::nanoseconds(-1500000000)), *parseRfc3339("2024-05-01T11:59:58.5Z"));
}

TEST(Time, FromSystemClock) {
    using namespace std::chrono;
    // The tick length of system_clock differs between platforms, so the value is cast to the
    // clock's own duration.
    const auto tp = system_clock::time_point(duration_cast<system_clock::duration>(seconds(1714564800)));
    EXPECT_EQ(Time::fromSystemClock(tp), Time::fromUnix(1714564800));
    // One microsecond before 1970 must become second -1 plus 999999000 nanoseconds. Plain division
    // would round towards zero and give second 0 with a negative fraction.
    const auto before = system_clock::time_point(duration_cast<system_clock::duration>(microseconds(-1)));
    EXPECT_EQ(Time::fromSystemClock(before), Time::fromUnix(-1, 999999000));
    EXPECT_FALSE(Time::fromSystemClock(system_clock::now()).isZero());
}

TEST(Time, FormatsRfc3339) {
    EXPECT_EQ(formatRfc3339(Time::fromUnix(1714564800)), "2024-05-01T12:00:00Z");
    // Trailing zeros of the fraction are dropped, and a whole second has no dot at all.
    EXPECT_EQ(formatRfc3339(Time::fromUnix(1714564800, 500000000)), "2024-05-01T12:00:00.5Z");
    EXPECT_EQ(formatRfc3339(Time::fromUnix(-1, 1)), "1969-12-31T23:59:59.000000001Z");
    EXPECT_EQ(formatRfc3339(Time()), "0001-01-01T00:00:00Z");
    // The round trip covers both ends of the four-digit year range and a fraction of three digits.
    for (const char* text : {"2024-02-29T23:59:59.123Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
        EXPECT_EQ(formatRfc3339(*parseRfc3339(text)), text);
    }
}

}  // namespace
}  // namespace ulmor::updater
