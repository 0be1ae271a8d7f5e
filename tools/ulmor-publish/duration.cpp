#include "tools/ulmor-publish/duration.h"

#include "base/quote.h"

namespace ulmor::publish {

namespace {

std::int64_t secondsPerUnit(char unit) {
    switch (unit) {
        case 'd': return 86400;
        case 'h': return 3600;
        case 'm': return 60;
        case 's': return 1;
        default: return 0;
    }
}

}  // namespace

Result<std::chrono::seconds> parseDuration(std::string_view text) {
    const auto invalid = [&] {
        return fail("invalid duration " + quote(text) + " (a whole number and d, h, m or s, such as 30d)");
    };
    if (text.size() < 2 || text.size() > 10) return invalid();
    const std::int64_t unit = secondsPerUnit(text.back());
    const std::string_view digits = text.substr(0, text.size() - 1);
    if (unit == 0) return invalid();
    std::int64_t count = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return invalid();
        count = count * 10 + (c - '0');
    }
    // Nine digits of days fit in 64-bit seconds (not in nanoseconds), so
    // callers add the result to whole seconds.
    if (count == 0) return invalid();
    return std::chrono::seconds(count * unit);
}

}  // namespace ulmor::publish
