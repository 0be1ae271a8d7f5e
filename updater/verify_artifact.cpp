/*
 * Checks a stream against an artifact's recorded size and digest by refusing unusable metadata
 * first, then hashing and counting in one pass, so the content is never held whole in memory.
 */
#include "updater/verify_artifact.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "crypto/sha256.h"
#include "updater/text_forms.h"

namespace ulmor::updater {

Status checkIntegrityMetadata(const Artifact& artifact) {
    constexpr auto kLimit = static_cast<std::uint64_t>(kArtifactSizeLimit);
    // A negative Size wraps to 2^63 or more (-1 becomes 2^64 - 1), so the one upper-bound test
    // refuses it too.
    const auto size = static_cast<std::uint64_t>(artifact.Size);
    if (size > kLimit || !isDigestText(artifact.SHA256)) return fail("invalid artifact integrity metadata");
    return {};
}

Status VerifyArtifact(Reader& stream, const Artifact& artifact) {
    if (auto valid = checkIntegrityMetadata(artifact); !valid) return valid;
    const auto size = static_cast<std::uint64_t>(artifact.Size);

    auto hasher = crypto::Sha256::create();
    if (!hasher) return std::unexpected(hasher.error());

    constexpr std::size_t kChunk = std::size_t{64} * 1024;
    const auto buffer = std::make_unique<char[]>(kChunk);
    // The extra byte exposes an overlong stream: with Size 10, reading stops at 11 and the count
    // differs.
    const std::uint64_t cap = size + 1;
    std::uint64_t taken = 0;
    while (taken < cap) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, cap - taken));
        auto n = stream.read(buffer.get(), want);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        hasher->update(std::string_view(buffer.get(), *n));
        taken += *n;
    }
    if (taken != size) return fail("artifact size or SHA-256 mismatch");
    // Reached only when the count matched, so the digest covers exactly Size bytes.
    if (hasher->finishHex() != artifact.SHA256) return fail("artifact size or SHA-256 mismatch");
    return {};
}

}  // namespace ulmor::updater
