// The tool's clock: the system's, unless ULMOR_PUBLISH_CLOCK moves it (a
// knob for tests and for rehearsing a date): "+1d" or "-40d" shifts it by a
// duration, an RFC 3339 time fixes it. And the comparison of that clock with
// a CDN's, from the Date header of its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "updater/time.h"

namespace ulmor::publish {

inline constexpr std::string_view kClockVariable = "ULMOR_PUBLISH_CLOCK";
inline constexpr std::chrono::seconds kClockTolerance = std::chrono::minutes(5);

// Fails when ULMOR_PUBLISH_CLOCK is set but is neither a signed duration nor
// an RFC 3339 time; every command checks it before it starts.
[[nodiscard]] Status checkClockSetting();

// Now, in whole seconds (enough for a manifest's times, and they read better).
[[nodiscard]] updater::Time currentTime();

// `from` moved by a whole number of seconds (no nanosecond overflow).
[[nodiscard]] updater::Time addSeconds(updater::Time from, std::int64_t seconds);

// An HTTP Date value ("Sun, 06 Nov 1994 08:49:37 GMT"); none for any other form.
[[nodiscard]] std::optional<updater::Time> parseHttpDate(std::string_view text);

// Fails, naming both times, when the CDN's clock (its Date header) and `now`
// are more than kClockTolerance apart; a missing or unreadable Date passes.
[[nodiscard]] Status compareWithCdnClock(std::string_view dateHeader, updater::Time now);

}  // namespace ulmor::publish
