/*
 * Turns the system time and an optional environment setting into the time the tool works with, and
 * measures that time against a server's Date header. The setting is read afresh on each call, so
 * nothing is cached or shared. A bad setting is reported only by the check function; the function
 * that returns the time falls back silently, so the check has to run first.
 */
#include "tools/ulmor-publish/tool_clock.h"

#include <array>
#include <charconv>

#include "platform/env.h"
#include "tools/ulmor-publish/duration.h"

namespace ulmor::publish {

namespace {

updater::Time systemNow() {
    const updater::Time now = updater::Time::fromSystemClock(std::chrono::system_clock::now());
    return updater::Time::fromUnix(now.unixSeconds());
}

// The setting applied to the system's clock.
Result<updater::Time> settingApplied(std::string_view setting, updater::Time now) {
    // An RFC 3339 time starts with a digit, so a leading sign is enough to tell a shift from a
    // fixed time. The sign is cut off before parsing: "-40d" parses "40d" and negates the count.
    if (setting.starts_with('+') || setting.starts_with('-')) {
        auto shift = parseDuration(setting.substr(1));
        if (!shift) return fail(shift.error());
        return addSeconds(now, setting.front() == '-' ? -shift->count() : shift->count());
    }
    auto fixed = updater::parseRfc3339(setting);
    if (!fixed) return fail(fixed.error());
    return updater::Time::fromUnix(fixed->unixSeconds());
}

std::string secondsText(std::int64_t count) { return std::to_string(count < 0 ? -count : count) + " s"; }

}  // namespace

Status checkClockSetting() {
    const auto setting = platform::environmentVariable(kClockVariable);
    if (!setting) return {};
    if (auto applied = settingApplied(*setting, systemNow()); !applied) {
        return fail(std::string(kClockVariable) +
                    " must be +DURATION, -DURATION or an RFC 3339 time: " + applied.error().text());
    }
    return {};
}

updater::Time currentTime() {
    const updater::Time now = systemNow();
    const auto setting = platform::environmentVariable(kClockVariable);
    if (!setting) return now;
    // An unusable setting yields the unshifted system time here, not an error.
    return settingApplied(*setting, now).value_or(now);
}

updater::Time addSeconds(updater::Time from, std::int64_t seconds) {
    return updater::Time::fromUnix(from.unixSeconds() + seconds, from.nanoseconds());
}

std::optional<updater::Time> parseHttpDate(std::string_view text) {
    // IMF-fixdate, the one form servers send today: "Sun, 06 Nov 1994 08:49:37 GMT".
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The exact length of 29 keeps every fixed offset used below in range.
    if (text.size() != 29 || text.substr(3, 2) != ", " || !text.ends_with(" GMT")) return std::nullopt;
    const std::string_view month = text.substr(8, 3);
    std::size_t index = 0;
    while (index < kMonths.size() && kMonths.at(index) != month) ++index;
    if (index == kMonths.size()) return std::nullopt;
    const std::string number = std::to_string(index + 1);
    // The example above has index 10 and becomes "1994-11-06T08:49:37Z". Digits and ranges are
    // left to the RFC 3339 parser; the weekday name is not examined.
    const std::string rfc3339 = std::string(text.substr(12, 4)) + "-" + (index < 9 ? "0" : "") + number + "-" +
                                std::string(text.substr(5, 2)) + "T" + std::string(text.substr(17, 8)) + "Z";
    if (text.at(7) != ' ' || text.at(11) != ' ' || text.at(16) != ' ') return std::nullopt;
    auto parsed = updater::parseRfc3339(rfc3339);
    if (!parsed) return std::nullopt;
    return *parsed;
}

Status compareWithCdnClock(std::string_view dateHeader, updater::Time now) {
    const auto cdn = parseHttpDate(dateHeader);
    if (!cdn) return {};
    const std::int64_t apart = now.unixSeconds() - cdn->unixSeconds();
    // Testing both signs bounds the gap either way, and exactly 300 seconds still passes. A gap of
    // 360 fails as "360 s ahead", -360 as "360 s behind".
    if (apart <= kClockTolerance.count() && -apart <= kClockTolerance.count()) return {};
    return fail("this machine's clock says " + updater::formatRfc3339(now) + ", the CDN's " +
                updater::formatRfc3339(*cdn) + " (" + secondsText(apart) + (apart > 0 ? " ahead" : " behind") +
                "); set the clock right, or players would judge the release by another time");
}

}  // namespace ulmor::publish
