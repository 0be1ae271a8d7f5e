// A point in time with nanosecond precision, compared by instant, and its
// RFC 3339 text form. The library never reads the clock: callers convert the
// current time with Time::fromSystemClock(std::chrono::system_clock::now()).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::updater {

class Time {
public:
    // The zero instant, 0001-01-01T00:00:00Z, which means "unset".
    constexpr Time() noexcept = default;

    // Seconds since 1970-01-01T00:00:00Z plus nanoseconds. Nanoseconds
    // outside 0..999999999 are carried into the seconds.
    [[nodiscard]] static constexpr Time fromUnix(std::int64_t seconds, std::int64_t nanoseconds = 0) noexcept {
        seconds += nanoseconds / kNanosPerSecond;
        nanoseconds %= kNanosPerSecond;
        if (nanoseconds < 0) {
            nanoseconds += kNanosPerSecond;
            --seconds;
        }
        Time t;
        t.seconds_ = seconds + kUnixToInternal;
        t.nanos_ = static_cast<std::int32_t>(nanoseconds);
        return t;
    }
    [[nodiscard]] static Time fromSystemClock(std::chrono::system_clock::time_point tp) noexcept;

    [[nodiscard]] constexpr bool isZero() const noexcept { return seconds_ == 0 && nanos_ == 0; }
    [[nodiscard]] constexpr std::int64_t unixSeconds() const noexcept { return seconds_ - kUnixToInternal; }
    // 0..999999999
    [[nodiscard]] constexpr std::int32_t nanoseconds() const noexcept { return nanos_; }

    // Shifted by a duration (may be negative); whole nanoseconds.
    [[nodiscard]] constexpr Time plus(std::chrono::nanoseconds d) const noexcept {
        Time t = fromUnix(unixSeconds(), std::int64_t{nanos_} + d.count() % kNanosPerSecond);
        t.seconds_ += d.count() / kNanosPerSecond;
        return t;
    }

    constexpr auto operator<=>(const Time&) const noexcept = default;
    constexpr bool operator==(const Time&) const noexcept = default;

private:
    static constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    // Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z.
    static constexpr std::int64_t kUnixToInternal = 62'135'596'800;

    std::int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
    std::int32_t nanos_ = 0;
};

// Parses an RFC 3339 date-time: "YYYY-MM-DD" "T" "hh:mm:ss", an optional
// fraction ("." and one or more digits; digits past the ninth are dropped),
// then "Z" or "+hh:mm"/"-hh:mm". Upper-case T and Z only; year 0000..9999,
// a day valid for its month, hour 0..23, minute and second 0..59 (no leap
// second), offset hours 0..23. Error: "invalid RFC 3339 date-time %q".
[[nodiscard]] Result<Time> parseRfc3339(std::string_view text);

// UTC form with "Z"; the fraction only when non-zero, without trailing
// zeros (for example "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5Z").
// Years outside 0000..9999 are not representable in RFC 3339 and are
// written with as many digits as they need (and a sign when negative).
[[nodiscard]] std::string formatRfc3339(Time t);

}  // namespace ulmor::updater
