/*
 * Converts between RFC 3339 text and a Time described by Unix seconds and nanoseconds, and builds
 * a Time from the system clock. Parsing checks the fields, turns the date into a day number and
 * subtracts the zone offset; formatting reverses this and writes UTC with a Z. The two calendar
 * helpers are inverses, so they have to share the epoch shift 719468 and the year that starts in
 * March.
 */
#include "updater/time.h"

#include "base/quote.h"

namespace ulmor::updater {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

bool isLeapYear(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month has to be 1 to 12, since it indexes the table; parseRfc3339 checks that before
    // calling.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian); H. Hinnant's
// days_from_civil.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // January and February count towards the year before, which puts a leap day at the year's end.
    // For 1970-01-01 that gives year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civilFromDays(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {m <= 2 ? y + 1 : y, m, d};
}

// The decimal value of text[pos, pos+n) when it is all digits, else -1.
int digits(std::string_view text, std::size_t pos, std::size_t n) noexcept {
    int v = 0;
    // Indexing is unchecked, so callers have to make sure that pos + n lies inside the text; the
    // 20-byte and 6-byte size tests in parseRfc3339 do this.
    for (std::size_t i = pos; i < pos + n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

void append2(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

Time Time::fromSystemClock(std::chrono::system_clock::time_point tp) noexcept {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    return fromUnix(0, ns);
}

Result<Time> parseRfc3339(std::string_view text) {
    auto bad = [&] { return fail("invalid RFC 3339 date-time " + quote(text)); };
    // "2006-01-02T15:04:05" is 19 bytes; a zone needs at least one more.
    if (text.size() < 20) return bad();
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    // digits reports bad characters as -1, which the lower bounds catch. Seconds stop at 59, so a
    // leap second written as 60 is refused.
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return bad();
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return bad();
    if (day > daysInMonth(year, month)) return bad();

    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (text[pos] == '.') {
        ++pos;
        const std::size_t first = pos;
        std::int64_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // The ninth digit has scale 1; after it scale is 0, so more digits are accepted but
            // add nothing. A fraction of .5 becomes 500000000.
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == first) return bad();
    }

    std::int64_t offset = 0;
    const std::string_view zone = text.substr(pos);
    if (zone != "Z") {
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return bad();
        const int zh = digits(zone, 1, 2);
        const int zm = digits(zone, 4, 2);
        if (zh < 0 || zh > 23 || zm < 0 || zm > 59) return bad();
        offset = (std::int64_t{zh} * 60 + zm) * 60;
        // A positive zone is ahead of UTC, so its offset is subtracted later: 02:00 at +02:00
        // gives 7200 - 7200, midnight UTC.
        if (zone[0] == '-') offset = -offset;
    }

    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t seconds =
        days * kSecondsPerDay + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset;
    return Time::fromUnix(seconds, nanos);
}

std::string formatRfc3339(Time t) {
    std::int64_t secs = t.unixSeconds();
    std::int64_t days = secs / kSecondsPerDay;
    std::int64_t rem = secs % kSecondsPerDay;
    // Division truncates towards zero, so times before 1970 may need moving back a day: -1 second
    // gives days 0 and rem -1, corrected to day -1 and 86399, or 23:59:59.
    if (rem < 0) {
        rem += kSecondsPerDay;
        --days;
    }
    const Civil c = civilFromDays(days);
    std::string out;
    if (c.year >= 0 && c.year <= 9999) {
        const auto y = static_cast<unsigned>(c.year);
        append2(out, y / 100);
        append2(out, y % 100);
    } else {
        out += std::to_string(c.year);
    }
    out += '-';
    append2(out, c.month);
    out += '-';
    append2(out, c.day);
    out += 'T';
    append2(out, static_cast<unsigned>(rem / 3600));
    out += ':';
    append2(out, static_cast<unsigned>(rem / 60 % 60));
    out += ':';
    append2(out, static_cast<unsigned>(rem % 60));
    if (std::int32_t ns = t.nanoseconds(); ns != 0) {
        char frac[9];
        // Fills from the right to keep leading zeros: 1 ns gives 000000001. The trimming below
        // stops because ns was not zero, so at least one digit stays.
        for (int i = 8; i >= 0; --i) {
            frac[i] = static_cast<char>('0' + ns % 10);
            ns /= 10;
        }
        int len = 9;
        while (frac[len - 1] == '0') --len;
        out += '.';
        out.append(frac, static_cast<std::size_t>(len));
    }
    out += 'Z';
    return out;
}

}  // namespace ulmor::updater
