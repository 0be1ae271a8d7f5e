/*
 * Ties a staged release's manifest to the manifest that lists it. findStagedRelease picks the
 * listing by its path and takes the percentage from there; VerifyStaged then checks the fetched
 * bytes against the listed size and digest before it verifies them as a manifest in their own
 * right.
 */
#include "updater/staged_release.h"

#include <charconv>

#include "updater/bounded_read.h"
#include "updater/verify_artifact.h"

namespace ulmor::updater {

namespace {

constexpr std::string_view kPrefix = "rollout/";
constexpr std::string_view kSuffix = "/stable.json";

}  // namespace

std::string stagedManifestPath(unsigned percent) {
    return std::string(kPrefix) + std::to_string(percent) + std::string(kSuffix);
}

std::optional<unsigned> stagedPercent(std::string_view path) {
    if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return std::nullopt;
    path.remove_prefix(kPrefix.size());
    path.remove_suffix(kSuffix.size());
    if (path.empty() || path.size() > 2 || path.front() == '0') return std::nullopt;
    unsigned percent = 0;
    const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), percent);
    // from_chars stops at the first non-digit, so "1x" gives 1 with an end short of the text and
    // is refused here.
    if (error != std::errc{} || end != path.data() + path.size()) return std::nullopt;
    if (percent < kMinRolloutPercent || percent > kMaxRolloutPercent) return std::nullopt;
    return percent;
}

std::optional<StagedRelease> findStagedRelease(const Manifest& manifest) {
    std::optional<StagedRelease> found;
    for (const Artifact& artifact : manifest.Artifacts) {
        // The loop runs on after a match, so a later entry replaces an earlier one. The artifact
        // is copied, so the result may outlive the manifest.
        if (const auto percent = stagedPercent(artifact.Path)) found = StagedRelease{artifact, *percent};
    }
    return found;
}

Result<Manifest> VerifyStaged(Reader& stream, const StagedRelease& staged, const TrustKeys& keys,
                              std::string_view channel, Time now) {
    if (auto valid = checkIntegrityMetadata(staged.manifest); !valid) return fail(valid.error());
    // A listed size above the envelope limit could never verify: refused
    // before anything is read.
    if (staged.manifest.Size > kEnvelopeByteLimit) return fail("artifact size or SHA-256 mismatch");
    // Any longer body is no manifest; the listed size is checked next.
    auto bytes = ReadBounded(stream, kEnvelopeByteLimit);
    if (!bytes) return fail(bytes.error());
    // The stream is read once. Hashing uses up this reader, so a second one hands the same bytes
    // to Verify: what is parsed is what was hashed.
    MemoryReader hashed(*bytes);
    if (auto intact = VerifyArtifact(hashed, staged.manifest); !intact) return fail(intact.error());
    MemoryReader verified(*bytes);
    return Verify(verified, keys, channel, now);
}

}  // namespace ulmor::updater
