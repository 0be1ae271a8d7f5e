/*
 * Keeps two small text files in the release root: the bucket this root was given and the version
 * that came from a staged rollout. Both are a fixed header and one line, so both reads share
 * bodyLine, and both writes go through replaceScratchFile. A bucket file that does not decode is
 * treated as missing, so rolloutBucket draws a new number and stores it; a release file that
 * cannot be read makes cameFromRollout answer false.
 */
#include "cmd/ulmor-launcher/rollout_state.h"

#include <charconv>
#include <cstdint>

#include "cmd/ulmor-launcher/scratch_file.h"
#include "crypto/random.h"
#include "package/version_number.h"
#include "platform/fs.h"

namespace ulmor::launcher {

namespace {

constexpr std::string_view kBucketHeader = "ulmor rollout bucket 1\n";
constexpr std::string_view kReleaseHeader = "ulmor rollout release 1\n";
constexpr unsigned kBuckets = 100;
// Both files are a header and one short line.
constexpr std::size_t kScratchLimit = 256;

// The one line after the header, without its line break.
std::optional<std::string_view> bodyLine(std::string_view text, std::string_view header) {
    if (!text.starts_with(header) || !text.ends_with('\n')) return std::nullopt;
    text.remove_prefix(header.size());
    text.remove_suffix(1);
    if (text.find('\n') != std::string_view::npos) return std::nullopt;
    return text;
}

// Uniform over 0..99: a 32-bit number from the top sliver that 100 does not
// divide evenly is drawn again.
Result<unsigned> drawBucket() {
    // 2^32 leaves 96 over when divided by 100, so kFair is 4294967199 and 0 to kFair holds exactly
    // 42949672 full rounds of 100. Without the redraw, buckets 0 to 95 would come up slightly more
    // often.
    constexpr std::uint32_t kFair = UINT32_MAX - (UINT32_MAX % kBuckets + 1) % kBuckets;
    for (;;) {
        auto n = crypto::randomNumber();
        if (!n) return fail(n.error());
        if (*n <= kFair) return static_cast<unsigned>(*n % kBuckets);
    }
}

}  // namespace

std::string encodeRolloutBucket(unsigned bucket) { return std::string(kBucketHeader) + std::to_string(bucket) + "\n"; }

std::optional<unsigned> decodeRolloutBucket(std::string_view text) {
    const auto line = bodyLine(text, kBucketHeader);
    // "7" and "42" pass; "07", "100" and an empty line do not, so each bucket has one spelling.
    if (!line || line->empty() || line->size() > 2 || (line->size() > 1 && line->front() == '0')) return std::nullopt;
    unsigned bucket = 0;
    const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), bucket);
    if (error != std::errc{} || end != line->data() + line->size() || bucket >= kBuckets) return std::nullopt;
    return bucket;
}

std::optional<unsigned> rolloutBucket(std::string_view releaseRoot) {
    const std::string path = platform::joinPath({releaseRoot, kRolloutBucketName});
    if (const auto text = readScratchFile(path, kScratchLimit)) {
        if (const auto bucket = decodeRolloutBucket(*text)) return bucket;
    }
    const auto drawn = drawBucket();
    if (!drawn) return std::nullopt;
    if (!replaceScratchFile(releaseRoot, kRolloutBucketName, encodeRolloutBucket(*drawn))) return std::nullopt;
    return *drawn;
}

bool cameFromRollout(std::string_view releaseRoot, std::string_view version) {
    const auto text = readScratchFile(platform::joinPath({releaseRoot, kRolloutReleaseName}), kScratchLimit);
    if (!text) return false;
    const auto line = bodyLine(*text, kReleaseHeader);
    // An empty line is refused first, so an empty `version` never matches.
    return line && !line->empty() && *line == version && package::versionNumber(*line).has_value();
}

Status recordRolloutRelease(std::string_view releaseRoot, std::string_view version) {
    return replaceScratchFile(releaseRoot, kRolloutReleaseName,
                              std::string(kReleaseHeader) + std::string(version) + "\n");
}

// With the file gone, cameFromRollout answers false for every version.
void forgetRolloutRelease(std::string_view releaseRoot) {
    (void)platform::removeAll(platform::joinPath({releaseRoot, kRolloutReleaseName}));
}

}  // namespace ulmor::launcher
