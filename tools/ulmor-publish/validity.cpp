/*
 * Turns the time options into an issue time and an expiry. Contradicting pairs are refused first,
 * then the issue time is settled, and the expiry is either taken as given or counted from a start
 * that the clock skew does not move. The clock is read once, so both ends rest on the same moment.
 */
#include "tools/ulmor-publish/validity.h"

#include "tools/ulmor-publish/duration.h"
#include "tools/ulmor-publish/manifest_signing.h"

namespace ulmor::publish {

namespace {

// "0" turns the allowance off; anything else is a duration.
Result<std::chrono::seconds> clockSkew(const Options& options) {
    const auto text = options.get("clock-skew");
    if (!text) return kDefaultClockSkew;
    if (*text == "0") return std::chrono::seconds(0);
    return parseDuration(*text);
}

}  // namespace

Result<ValidityWindow> validityWindow(const Options& options) {
    if (options.has("valid-for") && options.has("expires")) return fail("--valid-for and --expires exclude each other");
    if (options.has("clock-skew") && options.has("issued")) return fail("--clock-skew and --issued exclude each other");
    auto skew = clockSkew(options);
    if (!skew) return fail(skew.error());
    const updater::Time now = currentTime();
    ValidityWindow window;
    // Only the issue time moves back: at 12:00 with the defaults the window is issued at 11:50 and
    // expires 30 days after 12:00, not after 11:50.
    window.issued = addSeconds(now, -skew->count());
    // The validity runs from now, or from an issue time given explicitly.
    updater::Time start = now;
    if (auto issued = options.get("issued")) {
        auto parsed = updater::parseRfc3339(*issued);
        if (!parsed) return fail(parsed.error());
        window.issued = *parsed;
        start = *parsed;
    }
    if (auto expires = options.get("expires")) {
        auto parsed = updater::parseRfc3339(*expires);
        if (!parsed) return fail(parsed.error());
        window.expires = *parsed;
        // An explicit expiry needs neither start nor duration. It is not compared with the issue
        // time here.
        return window;
    }
    std::chrono::seconds validFor = kDefaultValidity;
    if (auto text = options.get("valid-for")) {
        auto parsed = parseDuration(*text);
        if (!parsed) return fail(parsed.error());
        validFor = *parsed;
    }
    window.expires = addSeconds(start, validFor.count());
    return window;
}

}  // namespace ulmor::publish
