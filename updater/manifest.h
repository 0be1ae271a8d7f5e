// The records of the signed manifest format and the content
// rules of a manifest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "updater/time.h"

namespace ulmor::updater {

inline constexpr std::string_view kManifestSchema = "ulmor.update.v1";
// Bounds each artifact's Size and the sum of all sizes (2^40, inclusive).
inline constexpr std::int64_t kArtifactSizeLimit = 1099511627776;
inline constexpr std::size_t kArtifactCountLimit = 4096;
inline constexpr std::size_t kVersionLengthLimit = 64;

// One downloadable file of a release. JSON: "path", "size", "sha256".
struct Artifact {
    std::string Path;  // relative, "/" separators
    std::int64_t Size = 0;
    std::string SHA256;  // 64 lower-case hexadecimal digits

    bool operator==(const Artifact&) const = default;
};

// The signed release description. JSON: "schema", "channel", "version",
// "issued_at", "expires_at", "key_id", "artifacts". The empty Manifest has
// empty texts, no artifacts and both times unset.
struct Manifest {
    std::string Schema;
    std::string Channel;
    std::string Version;
    Time IssuedAt;
    Time ExpiresAt;
    std::string KeyID;
    std::vector<Artifact> Artifacts;

    // Every content rule at the time `now` in this order; the
    // first failing rule's message ("unsupported manifest schema", "invalid
    // channel", "invalid version", "invalid key ID", "invalid validity
    // interval or expired/future manifest", "invalid artifact count",
    // ValidatePath's errors, "invalid artifact size or SHA-256", "total
    // artifact size exceeds limit", "duplicate artifact or file/directory
    // conflict", "case-alias path collision", "file/directory conflict").
    [[nodiscard]] Status Validate(Time now) const;

    bool operator==(const Manifest&) const = default;
};

// The outer object of "stable.json". JSON: "schema", "payload" (Base64),
// "signature" (Base64).
struct Envelope {
    std::string Schema;
    std::string Payload;    // bytes
    std::string Signature;  // bytes

    bool operator==(const Envelope&) const = default;
};

}  // namespace ulmor::updater
