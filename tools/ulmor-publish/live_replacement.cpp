/*
 * Checks a new manifest against the live one, the trusted keys and the clock, and collects a
 * message for each rule it breaks. Each rule is a function of the Replacement alone that returns a
 * message or nothing, and replacementRefusals runs them all in table order without stopping at the
 * first. `next` must be set, since the rules read it unchecked; a null `live` means there is
 * nothing to replace, and the rules that compare with it pass.
 */
#include "tools/ulmor-publish/live_replacement.h"

#include <algorithm>
#include <ranges>

#include "package/version_number.h"
#include "tools/ulmor-publish/tool_clock.h"
#include "updater/key_ratchet.h"

namespace ulmor::publish {

namespace {

std::optional<std::string> refuseUntrusted(const Replacement& r) {
    if (signedWithAny(*r.next, r.trustKeys)) return std::nullopt;
    return "the new stable.json is not signed with the trust key; every launcher would refuse it";
}

std::optional<std::string> refuseLiveKey(const Replacement& r) {
    // With --new-key the live manifest is expected to carry a key outside the set, so the rule
    // doesn't apply.
    if (r.live == nullptr || r.keyChanges || signedWithAny(*r.live, r.trustKeys)) return std::nullopt;
    return "the live stable.json is signed by another key than the trust key; launchers built with the live one "
           "would refuse the new stable.json";
}

// Launchers that verified the live manifest refuse every key below its.
std::optional<std::string> refuseRetiredKey(const Replacement& r) {
    if (r.live == nullptr || r.keyChanges) return std::nullopt;
    const std::string& live = r.live->manifest.KeyID;
    const std::string& next = r.next->manifest.KeyID;
    // An ID without a number counts as 0, below every numbered key. With "ulmor-stable-2" live,
    // "ulmor-stable-1" is refused because 1 < 2, while the same number or a higher one passes.
    if (updater::keyNumber(next).value_or(0) >= updater::keyNumber(live).value_or(0)) return std::nullopt;
    return "the new stable.json is signed as " + next + ", below " + live +
           " of the live one; launchers that verified that refuse every lower key";
}

std::optional<std::string> refuseWindow(const Replacement& r) {
    const updater::Manifest& next = r.next->manifest;
    // The window includes IssuedAt and excludes ExpiresAt: a manifest expiring at this very second
    // is already refused.
    if (r.now >= next.ExpiresAt) return "the new stable.json expired at " + updater::formatRfc3339(next.ExpiresAt);
    if (r.now < next.IssuedAt)
        return "the new stable.json is not valid before " + updater::formatRfc3339(next.IssuedAt);
    const std::chrono::seconds left{next.ExpiresAt.unixSeconds() - r.now.unixSeconds()};
    // Exactly the minimum is enough: with 7 days asked, 7 days left pass and one second less is
    // refused.
    if (left >= r.minValidity) return std::nullopt;
    return "the new stable.json expires at " + updater::formatRfc3339(next.ExpiresAt) + ", in " + durationText(left) +
           ", less than --min-validity " + durationText(r.minValidity) + "; refresh it first";
}

// A live manifest issued after our now was signed by a clock ahead of ours:
// without the CDN's Date to compare with, the one sign that ours is behind.
std::optional<std::string> refuseClockBehindLive(const Replacement& r) {
    // An issue time ahead of our clock by no more than the tolerance passes, so small differences
    // between machines don't block an upload.
    if (r.live == nullptr || r.live->manifest.IssuedAt <= addSeconds(r.now, kClockTolerance.count())) {
        return std::nullopt;
    }
    return "the live stable.json was issued at " + updater::formatRfc3339(r.live->manifest.IssuedAt) +
           ", after this machine's clock (" + updater::formatRfc3339(r.now) + "): is the clock behind?";
}

std::optional<std::string> refuseOlder(const Replacement& r) {
    if (r.live == nullptr) return std::nullopt;
    const std::string& live = r.live->manifest.Version;
    const std::string& next = r.next->manifest.Version;
    auto liveNumber = package::versionNumber(live);
    auto nextNumber = package::versionNumber(next);
    // A version that doesn't parse gives no refusal here. Equal versions pass too;
    // refuseOtherPackage looks at those.
    if (!liveNumber || !nextNumber || *liveNumber <= *nextNumber) return std::nullopt;
    return "the live CDN publishes " + live + ", newer than " + next +
           "; launchers that installed it refuse to go back (is the CDN folder an old copy?)";
}

// The launcher's package of a release: the last artifact at
// releases/VERSION/client.zip.
std::optional<updater::Artifact> packageOf(const updater::Manifest& manifest) {
    const std::string path = "releases/" + manifest.Version + "/client.zip";
    // Searching the reversed list makes its first match the last artifact in the manifest. The
    // view only refers to manifest.Artifacts, so the iterator outlives the temporary view.
    const auto found = std::ranges::find(manifest.Artifacts | std::views::reverse, path, &updater::Artifact::Path);
    if (found == (manifest.Artifacts | std::views::reverse).end()) return std::nullopt;
    return *found;
}

std::optional<std::string> refuseOtherPackage(const Replacement& r) {
    if (r.live == nullptr || r.live->manifest.Version != r.next->manifest.Version) return std::nullopt;
    // If neither manifest lists a package the two empty results are equal and pass; if only one
    // does, they differ and the replacement is refused.
    if (packageOf(r.live->manifest) == packageOf(r.next->manifest)) return std::nullopt;
    return "the live CDN publishes " + r.live->manifest.Version +
           " with another package; launchers that installed it would report a version conflict";
}

}  // namespace

std::vector<std::string> replacementRefusals(const Replacement& replacement) {
    using Rule = std::optional<std::string> (*)(const Replacement&);
    // The order here is the order of the messages, and a new rule takes effect only once it is
    // added to this table.
    static constexpr Rule kRules[] = {refuseUntrusted,       refuseLiveKey, refuseRetiredKey,  refuseWindow,
                                      refuseClockBehindLive, refuseOlder,   refuseOtherPackage};
    std::vector<std::string> refusals;
    for (const Rule rule : kRules) {
        if (auto refusal = rule(replacement)) refusals.push_back(*std::move(refusal));
    }
    return refusals;
}

std::string durationText(std::chrono::seconds span) {
    // A negative span shows as zero, and leftover seconds are cut, not rounded: 604799 seconds,
    // one short of 7 days, gives "6d 23h 59m".
    const auto total = std::max<std::int64_t>(span.count(), 0);
    return std::to_string(total / 86400) + "d " + std::to_string(total % 86400 / 3600) + "h " +
           std::to_string(total % 3600 / 60) + "m";
}

}  // namespace ulmor::publish
